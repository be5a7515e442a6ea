/*
 * Holds the process-wide values in file-level variables behind static accessors. The identity
 * texts and the data stores are heap objects owned here through plain pointers, so each lives from
 * its build or create call to the matching release or destroy call. The stores are constructed
 * from the identity texts, which makes the order of these calls matter.
 */
#include "Core/Application/CAppGlobals.h"

#include <new>

#include "Core/CAppDataGlobal.h"
#include "Core/CAppDataGroup.h"
#include "Core/CAppDataLocal.h"
#include "Core/CMemPool.h"

namespace zel {

namespace {

// Pointers rather than objects: constant-initialised, so no exit-time destructor of this file
// runs outside the start-up's order, and nothing is touched before the start-up builds it.
enum IdentityText { kAuthor, kVendor, kProductGroup, kProductName, kPluginFormat, kIdentityTextCount };

constinit uint64_t startTime = 0;
constinit int32_t processorCount = 1;
constinit CString* identity[kIdentityTextCount] = {};
constinit CAppData* appDataGlobal = nullptr;
constinit CAppData* appDataGroup = nullptr;
constinit CAppData* appDataLocal = nullptr;

// The reference points into the owned text, so it must not be kept across releaseIdentity or
// another buildIdentity.
const CString& identityText(IdentityText which) noexcept
{
    return identity[which] != nullptr ? *identity[which] : CString::emptyString;
}

void destroyStore(CAppData*& store) noexcept
{
    // The pointer is cleared before the delete, so a getter called while the store is being
    // destroyed gives null, not a half-destroyed object. A null store is fine, as deleting null
    // does nothing.
    CAppData* p = store;
    store = nullptr;
    delete p;
}

} // namespace

uint64_t CAppGlobals::getStartTime() noexcept
{
    return startTime;
}

void CAppGlobals::setStartTime(uint64_t nanoseconds) noexcept
{
    startTime = nanoseconds;
}

int32_t CAppGlobals::getProcessorCount() noexcept
{
    return processorCount;
}

void CAppGlobals::setProcessorCount(int32_t count) noexcept
{
    processorCount = count;
}

void CAppGlobals::buildIdentity(const CAppIdentity& texts)
{
    // Building twice replaces the first set instead of leaking it.
    releaseIdentity();
    // The order must match the IdentityText enumerators, which index both arrays. A null entry
    // becomes an empty text.
    const char* const values[kIdentityTextCount] = {texts.author, texts.vendor, texts.productGroup,
                                                     texts.productName, texts.pluginFormat};
    for (int i = 0; i < kIdentityTextCount; ++i)
        identity[i] = ::new (allocBlock(sizeof(CString))) CString(values[i] != nullptr ? values[i] : "");
}

void CAppGlobals::releaseIdentity() noexcept
{
    for (int i = kIdentityTextCount; i > 0; --i) {
        CString* text = identity[i - 1];
        identity[i - 1] = nullptr;
        if (text != nullptr) {
            // The text was constructed in place in a pool block, so it needs an explicit
            // destructor call and freePoolBlock; a plain delete would not match.
            text->~CString();
            freePoolBlock(text);
        }
    }
}

const CString& CAppGlobals::getAuthor() noexcept
{
    return identityText(kAuthor);
}

const CString& CAppGlobals::getVendor() noexcept
{
    return identityText(kVendor);
}

const CString& CAppGlobals::getProductGroup() noexcept
{
    return identityText(kProductGroup);
}

const CString& CAppGlobals::getProductName() noexcept
{
    return identityText(kProductName);
}

const CString& CAppGlobals::getPluginFormat() noexcept
{
    return identityText(kPluginFormat);
}

void CAppGlobals::createAppDataGlobal()
{
    // The old store is gone before its successor is constructed, so pointers obtained earlier from
    // the getter are invalid after this call.
    destroyStore(appDataGlobal);
    appDataGlobal = new CAppDataGlobal(getVendor(), getProductGroup());
}

void CAppGlobals::createAppDataGroup()
{
    destroyStore(appDataGroup);
    appDataGroup = new CAppDataGroup(getVendor(), getProductGroup());
}

void CAppGlobals::createAppDataLocal()
{
    destroyStore(appDataLocal);
    // Unlike the other two stores, this one also takes the product name.
    appDataLocal = new CAppDataLocal(getVendor(), getProductGroup(), getProductName());
}

void CAppGlobals::destroyAppDataGlobal() noexcept
{
    destroyStore(appDataGlobal);
}

void CAppGlobals::destroyAppDataGroup() noexcept
{
    destroyStore(appDataGroup);
}

void CAppGlobals::destroyAppDataLocal() noexcept
{
    destroyStore(appDataLocal);
}

CAppData* CAppGlobals::getAppDataGlobal() noexcept
{
    return appDataGlobal;
}

CAppData* CAppGlobals::getAppDataGroup() noexcept
{
    return appDataGroup;
}

CAppData* CAppGlobals::getAppDataLocal() noexcept
{
    return appDataLocal;
}

} // namespace zel
