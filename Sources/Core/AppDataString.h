#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace zel {

class CError;

class CAppData;

// Text items of an application data store: one counted string in a 'dstr' container. Used by
// shared parameters and shared attributes, and by every setting kept as a text.

// The stored text; the default when the item is absent or empty (or there is no store), the
// empty text when its bytes are not a readable string.
CString loadAppDataString(CAppData* store, const CString& name, const CString& def);

// Stores the text and tells the item's listeners, with sender as the record's sender. A text
// the readers would refuse is not stored, so it cannot replace a readable item with one that
// loads as empty. The error tells why nothing was stored.
CError* saveAppDataString(CAppData* store, const CString& name, const CString& text, uint64_t sender);

// 'dstr' as the container header holds it.
constexpr uint32_t kAppDataTextId = uint32_t('d') | uint32_t('s') << 8 | uint32_t('t') << 16 | uint32_t('r') << 24;

} // namespace zel
