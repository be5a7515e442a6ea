#pragma once

#include "Core/CUpdateListener.h"

namespace zel {

// An update listener that belongs to an owner, usually as one of its members; subclasses
// implement onUpdate by calling a method of the owner. The owner detaches the listener
// (setNotifier with null) in its own de-initialisation, before it is destroyed.
template <class T>
class COwnedUpdateListener : public CUpdateListener {
public:
    explicit COwnedUpdateListener(T* owner) noexcept : owner(owner) {}

    T* getOwner() const noexcept { return owner; }

protected:
    T* const owner;
};

} // namespace zel
