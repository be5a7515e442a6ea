#include "Audio/VST/CPluginFactory.h"

#include <cstring>
#include <mutex>

#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace zel {

using namespace Steinberg;

namespace {

// The factory that GetPluginFactory handed out, while a host holds it. Guarded by factoryMutex;
// hosts ask for it from their main thread, but nothing stops two threads scanning at once.
std::mutex factoryMutex;
CPluginFactory* productFactory = nullptr;
CPluginFactory::CreateFunction productCreate = nullptr;
CPluginFactory::CreateFunction replacementCreate = nullptr;

// The host's fields are 8-bit: a character above 255 keeps its low byte. Always terminated.
void copy8(char8* out, size_t size, const CString& text)
{
    size_t n = 0;
    for (; n + 1 < size && n < size_t(text.length()); ++n)
        out[n] = char8(uint8(text.charAt(int32_t(n)) & 0xFF));
    out[n] = 0;
}

void widen(char16* out, size_t size, const char8* text)
{
    size_t n = 0;
    for (; n + 1 < size && text[n] != 0; ++n)
        out[n] = char16(uint8(text[n]));
    out[n] = 0;
}

} // namespace

CPluginFactory::CEffectRegistration::CEffectRegistration(CreateFunction create, Kind k) noexcept : kind(k)
{
    (kind == Kind::product ? productCreate : replacementCreate) = create;
}

CPluginFactory::CEffectRegistration::~CEffectRegistration()
{
    (kind == Kind::product ? productCreate : replacementCreate) = nullptr;
}

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

CPluginFactory::~CPluginFactory()
{
    std::lock_guard<std::mutex> guard(factoryMutex);
    if (productFactory == this)
        productFactory = nullptr;
}

bool CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context)
{
    for (const CClassEntry& entry : classes)
        if (std::memcmp(entry.info.cid, info.cid, sizeof(TUID)) == 0)
            return false;
    classes.push_back({info, create, context});
    return true;
}

CPluginFactory* CPluginFactory::createForProduct(const CPluginFactoryTexts& texts, CreateFunction create)
{
    uint8_t uuid[16];
    if (!parseUuidText(texts.uuid, uuid))
        return nullptr;

    PFactoryInfo factoryInfo;
    copy8(factoryInfo.vendor, sizeof factoryInfo.vendor, texts.vendor);
    copy8(factoryInfo.url, sizeof factoryInfo.url, texts.url);
    copy8(factoryInfo.email, sizeof factoryInfo.email, texts.email);
    factoryInfo.flags = PFactoryInfo::kUnicode;
    auto* factory = new CPluginFactory(factoryInfo);

    PClassInfo2 info;
    std::memcpy(info.cid, uuid, sizeof info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copy8(info.category, sizeof info.category, CString(kVstAudioEffectClass));
    copy8(info.name, sizeof info.name, texts.name);
    info.classFlags = 0;
    copy8(info.subCategories, sizeof info.subCategories, texts.subCategories);
    // The factory's vendor again: an empty one stands for it, but hosts list the class's own
    // as its maker and would show none.
    copy8(info.vendor, sizeof info.vendor, texts.vendor);
    copy8(info.version, sizeof info.version, texts.version);
    copy8(info.sdkVersion, sizeof info.sdkVersion, CString("VST 3.6.5"));
    factory->registerClass(info, create, nullptr);
    return factory;
}

CPluginFactoryTexts CPluginFactory::readProductTexts()
{
    CPluginFactoryTexts texts;
    const CObject* shared = CObject::getSharedObject();
    const CObject* project = shared != nullptr ? shared->findObject(CString("project")) : nullptr;
    if (project == nullptr)
        return texts;
    texts.vendor = project->getAttrString("app-vendor");
    texts.url = project->getAttrString("app-vendor-url");
    texts.email = project->getAttrString("app-vendor-email");
    texts.name = project->getAttrString("app-name");
    texts.subCategories = project->getAttrString("plugin-category-vst3");
    texts.version = project->getAttrString("app-version");
    texts.uuid = project->getAttrString("plugin-uuid");
    return texts;
}

CPluginFactory* CPluginFactory::getProductFactory()
{
    std::unique_lock<std::mutex> guard(factoryMutex);
    if (productFactory != nullptr && productFactory->tryAddRef())
        return productFactory;
    const CreateFunction create = replacementCreate != nullptr ? replacementCreate : productCreate;
    if (create == nullptr)
        return nullptr;
    guard.unlock();
    // Built outside the lock: reading the shared tree may take the tree's own locks.
    CPluginFactory* factory = createForProduct(readProductTexts(), create);
    if (factory == nullptr)
        return nullptr;
    guard.lock();
    if (productFactory != nullptr && productFactory->tryAddRef()) {
        // Another thread finished first; answer with its factory so both callers share one.
        CPluginFactory* existing = productFactory;
        guard.unlock();
        factory->release();
        return existing;
    }
    productFactory = factory;
    return factory;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
    QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    return refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool CPluginFactory::tryAddRef() noexcept
{
    uint32 count = refCount.load(std::memory_order_relaxed);
    while (count != 0)
        if (refCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    return false;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (info == nullptr)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    return int32(classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (info == nullptr || index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& entry = classes[size_t(index)].info;
    std::memcpy(info->cid, entry.cid, sizeof info->cid);
    info->cardinality = entry.cardinality;
    std::memcpy(info->category, entry.category, sizeof info->category);
    std::memcpy(info->name, entry.name, sizeof info->name);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (info == nullptr || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = classes[size_t(index)].info;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (info == nullptr || index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& entry = classes[size_t(index)].info;
    std::memcpy(info->cid, entry.cid, sizeof info->cid);
    info->cardinality = entry.cardinality;
    std::memcpy(info->category, entry.category, sizeof info->category);
    widen(info->name, sizeof info->name / sizeof(char16), entry.name);
    info->classFlags = entry.classFlags;
    std::memcpy(info->subCategories, entry.subCategories, sizeof info->subCategories);
    widen(info->vendor, sizeof info->vendor / sizeof(char16), entry.vendor);
    widen(info->version, sizeof info->version / sizeof(char16), entry.version);
    widen(info->sdkVersion, sizeof info->sdkVersion / sizeof(char16), entry.sdkVersion);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || iid == nullptr)
        return kInvalidArgument;
    for (const CClassEntry& entry : classes) {
        if (std::memcmp(entry.info.cid, cid, sizeof(TUID)) != 0)
            continue;
        FUnknown* instance = entry.create != nullptr ? entry.create(entry.context) : nullptr;
        if (instance == nullptr)
            return kOutOfMemory;
        const tresult result = instance->queryInterface(iid, obj);
        // The answer holds its own reference; the creation's one is returned here.
        instance->release();
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* /*context*/)
{
    return kNotImplemented;
}

} // namespace zel
