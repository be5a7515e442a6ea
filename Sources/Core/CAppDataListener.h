#pragma once

#include "Core/COwnedUpdateListener.h"

namespace zel {

// A listener meant for an application data store: attached with setNotifier(store, key),
// where key is the address of the item name (CAppData::keyOf), it hears every successful save
// of that item, on the saving thread, as a CAppDataUpdate record.
template <class T>
class CAppDataListener : public COwnedUpdateListener<T> {
public:
    using COwnedUpdateListener<T>::COwnedUpdateListener;
};

} // namespace zel
