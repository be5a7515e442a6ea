#pragma once

#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CArray.h"
#include "Core/CMemPool.h"

namespace zel {

// How an array creates and deletes the objects it owns. Classes with their own allocation
// operators (everything under CCheckedObject) and polymorphic classes go through new and
// delete, so a virtual destructor and the class's own operator delete run; other records
// (CString, plain structs) are constructed in a pool block and given back to the pools.
template <typename T>
struct COwnedItem {
    static constexpr bool usesNewDelete =
        std::is_polymorphic_v<T> || requires { T::operator new(sizeof(T)); };

    template <typename... Args>
    static T* create(Args&&... args)
    {
        if constexpr (usesNewDelete)
            return new T(std::forward<Args>(args)...);
        else
            return ::new (allocBlock(sizeof(T))) T(std::forward<Args>(args)...);
    }

    static void destroy(T* item) noexcept
    {
        if (item == nullptr)
            return;
        if constexpr (usesNewDelete) {
            delete item;
        } else {
            item->~T();
            freePoolBlock(item);
        }
    }
};

// Deletes the owned records at indices from - 1 down to to.
template <typename T>
void destroyRecordRange(T** items, int32_t from, int32_t to) noexcept
{
    for (int32_t i = from - 1; i >= to; --i) {
        T* item = items[i];
        items[i] = nullptr;
        COwnedItem<T>::destroy(item);
    }
}

// Array of pointers to objects that the array owns: adding creates the object, removing or
// clearing deletes it, and the array's destruction deletes every object, last to first.
// Null items are allowed and skipped.
template <typename T>
class CPtrArray {
public:
    CPtrArray() noexcept = default;
    CPtrArray(const CPtrArray&) = delete;
    CPtrArray& operator=(const CPtrArray&) = delete;

    CPtrArray(CPtrArray&& other) noexcept : items(std::move(other.items)) {}

    CPtrArray& operator=(CPtrArray&& other) noexcept
    {
        if (this != &other) {
            clear();
            items = std::move(other.items);
        }
        return *this;
    }

    ~CPtrArray() { clear(); }

    // Appends a copy of item and returns it.
    T* add(const T& item) { return adopt(COwnedItem<T>::create(item)); }

    // Appends a new object made from args (an empty one without) and returns it.
    template <typename... Args>
    T* addNew(Args&&... args)
    {
        return adopt(COwnedItem<T>::create(std::forward<Args>(args)...));
    }

    T* addCStr(const char* text) { return addNew(text); }

    // Appends an object made by the caller; the array owns it from now on. It must come from
    // COwnedItem<T>::create (or new, for classes with their own allocation operators).
    T* adopt(T* item)
    {
        items.add(item);
        return item;
    }

    // Appends a copy of every item of other, in order; null items stay null.
    void appendCopies(const CPtrArray& other)
    {
        const int32_t n = other.getCount();
        for (int32_t i = 0; i < n; ++i) {
            T* item = other.items[i];
            adopt(item != nullptr ? COwnedItem<T>::create(*item) : nullptr);
        }
    }

    // Room for n items without moving the storage again; never shrinks.
    void reserve(int32_t n)
    {
        if (items.getCapacity() < n)
            items.setCapacity(n);
    }

    // Grows with new empty objects, or deletes the items from the last down to index n.
    void resize(int32_t n)
    {
        if (n < 0)
            n = 0;
        int32_t count = items.getCount();
        if (count < n) {
            if (items.getCapacity() < n)
                items.setCapacity(growCapacity(items.getCapacity(), n));
            while (count < n) {
                items.addSlot() = COwnedItem<T>::create();
                ++count;
            }
        } else {
            while (count > n)
                destroyLast(--count);
        }
    }

    // Deletes item i and closes the gap; the storage stays.
    void removeAt(int32_t i)
    {
        assert(i >= 0 && i < items.getCount());
        T* item = items[i];
        items.removeAt(i);
        COwnedItem<T>::destroy(item);
    }

    // Hands item i to the caller without deleting it and closes the gap.
    T* detachAt(int32_t i)
    {
        assert(i >= 0 && i < items.getCount());
        T* item = items[i];
        items.removeAt(i);
        return item;
    }

    // Deletes every item, last to first; the storage stays.
    void clear() noexcept
    {
        for (int32_t count = items.getCount(); count > 0;)
            destroyLast(--count);
    }

    int32_t getCount() const noexcept { return items.getCount(); }
    int32_t getCapacity() const noexcept { return items.getCapacity(); }
    bool isEmpty() const noexcept { return items.isEmpty(); }

    T* operator[](int32_t i) const noexcept { return items[i]; }
    T* first() const noexcept { return items.isEmpty() ? nullptr : items[0]; }
    T* last() const noexcept { return items.isEmpty() ? nullptr : items[items.getCount() - 1]; }

    T* const* begin() const noexcept { return items.begin(); }
    T* const* end() const noexcept { return items.end(); }

    // The pointer storage, for code that walks it directly (destroyRecordRange).
    T** data() noexcept { return items.data(); }

private:
    // The count drops before the item goes, so a destructor that looks at this array
    // never sees a deleted item.
    void destroyLast(int32_t newCount) noexcept
    {
        T* item = items[newCount];
        items.setCount(newCount);
        COwnedItem<T>::destroy(item);
    }

    CArray<T*> items;
};

} // namespace zel
