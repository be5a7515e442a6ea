#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Core/CMemPool.h"

namespace zel {

// Capacity reached from `capacity` by steps of about 1.6 until at least `needed` items fit:
// 0, 1, 2, 4, 7, 12, 20, 33, 54, 88, 144, ...
constexpr int32_t growCapacity(int32_t capacity, int32_t needed) noexcept
{
    int64_t c = capacity < 0 ? 0 : capacity;
    while (c < needed)
        c = c + c * 10 / 16 + 1;
    return c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

// Growable array of plain items with 64 bytes of storage inside the object; beyond that the
// items live in a pool block. Items are moved by copying bytes, so only trivially copyable
// types may be stored (owned objects go into CPtrArray).
template <typename T>
class CArray {
    static_assert(std::is_trivially_copyable_v<T>, "CArray moves its items as bytes");
    static_assert(alignof(T) <= 16, "pool blocks are aligned to 16 bytes");

public:
    static constexpr int32_t inlineBytes = 64;
    static constexpr int32_t inlineCount = inlineBytes / static_cast<int32_t>(sizeof(T));

    CArray() noexcept = default;

    CArray(const CArray& other) { copyFrom(other); }

    CArray(CArray&& other) noexcept { takeFrom(other); }

    CArray& operator=(const CArray& other)
    {
        if (this != &other) {
            count = 0;
            copyFrom(other);
        }
        return *this;
    }

    CArray& operator=(CArray&& other) noexcept
    {
        if (this != &other) {
            releaseStorage();
            takeFrom(other);
        }
        return *this;
    }

    ~CArray() { releaseStorage(); }

    // Items at n and beyond are dropped from the count (callers shrink only below their count
    // by mistake, and a count above the capacity would let add() write past the storage).
    void setCapacity(int32_t n)
    {
        if (n < 0)
            n = 0;
        constexpr size_t s = sizeof(T);
        if (items == nullptr) {
            items = n <= inlineCount ? inlineItems() : static_cast<T*>(allocBlock(size_t(n) * s));
        } else if (items == inlineItems()) {
            if (n > inlineCount) {
                T* block = static_cast<T*>(allocBlock(size_t(n) * s));
                std::memcpy(static_cast<void*>(block), inlineBuffer, size_t(capacity) * s);
                items = block;
            }
        } else {
            items = static_cast<T*>(reallocPoolBlock(items, size_t(n) * s));
        }
        capacity = n;
        if (count > n)
            count = n;
    }

    void add(const T& item)
    {
        // The item may live in this array; copy it before growing moves the storage.
        const T copy = item;
        addSlot() = copy;
    }

    // The new last item, uninitialised, for the caller to fill.
    T& addSlot()
    {
        if (count >= capacity)
            setCapacity(growCapacity(capacity, count + 1));
        return items[count++];
    }

    void removeAt(int32_t i)
    {
        assert(i >= 0 && i < count);
        std::memmove(static_cast<void*>(items + i), items + i + 1, size_t(count - i - 1) * sizeof(T));
        --count;
    }

    // Sets the number of items in use, up to the capacity; added items are uninitialised.
    void setCount(int32_t n) noexcept
    {
        assert(n >= 0 && n <= capacity);
        count = n < 0 ? 0 : (n > capacity ? capacity : n);
    }

    // Forgets the items and keeps the storage.
    void clear() noexcept { count = 0; }

    int32_t getCount() const noexcept { return count; }
    int32_t getCapacity() const noexcept { return capacity; }
    bool isEmpty() const noexcept { return count == 0; }
    bool isInline() const noexcept { return items != nullptr && items == inlineItems(); }

    T* data() noexcept { return items; }
    const T* data() const noexcept { return items; }

    T& operator[](int32_t i) noexcept
    {
        assert(i >= 0 && i < count);
        return items[i];
    }

    const T& operator[](int32_t i) const noexcept
    {
        assert(i >= 0 && i < count);
        return items[i];
    }

    T* begin() noexcept { return items; }
    T* end() noexcept { return items + count; }
    const T* begin() const noexcept { return items; }
    const T* end() const noexcept { return items + count; }

private:
    T* inlineItems() noexcept { return reinterpret_cast<T*>(inlineBuffer); }
    const T* inlineItems() const noexcept { return reinterpret_cast<const T*>(inlineBuffer); }

    void releaseStorage() noexcept
    {
        if (items != nullptr && items != inlineItems())
            freePoolBlock(items);
        items = nullptr;
        capacity = 0;
        count = 0;
    }

    void copyFrom(const CArray& other)
    {
        if (other.count > capacity)
            setCapacity(other.count);
        if (other.count > 0)
            std::memcpy(static_cast<void*>(items), other.items, size_t(other.count) * sizeof(T));
        count = other.count;
    }

    // Takes the other's pool block, or copies its inline items; leaves the other empty.
    void takeFrom(CArray& other) noexcept
    {
        if (other.items == other.inlineItems()) {
            std::memcpy(inlineBuffer, other.inlineBuffer, sizeof(inlineBuffer));
            items = inlineItems();
        } else {
            items = other.items;
        }
        capacity = other.capacity;
        count = other.count;
        other.items = nullptr;
        other.capacity = 0;
        other.count = 0;
    }

    int32_t capacity = 0;
    T* items = nullptr;
    alignas(T) unsigned char inlineBuffer[inlineBytes];
    int32_t count = 0;
};

} // namespace zel
