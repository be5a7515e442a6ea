#pragma once

#include <atomic>
#include <vector>

#include "Core/CString.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace zel {

// What the factory tells a host about the product; the texts of the shared tree's "project"
// node, empty where an attribute is absent.
struct CPluginFactoryTexts {
    CString vendor;        // "app-vendor"
    CString url;           // "app-vendor-url"
    CString email;         // "app-vendor-email"
    CString name;          // "app-name"
    CString subCategories; // "plugin-category-vst3"
    CString version;       // "app-version"
    CString uuid;          // "plugin-uuid", 8-4-4-4-12 hexadecimal
};

// The module's class factory: the classes it can create and their descriptions, in the three
// generations of the factory interface a host may ask for. Reference counted; the last release
// deletes it.
class CPluginFactory : public Steinberg::IPluginFactory3 {
public:
    // Makes one instance and returns it with one reference, or null.
    using CreateFunction = Steinberg::FUnknown* (*)(void* context);

    // Declared at namespace scope by the file of the module's effect class, so that the module
    // built with it lists that class; a module without one lists none. Every module carries
    // the product's effect; a test module that stands another effect in its place registers it
    // as a replacement, which wins whatever the order of static initialisation.
    struct CEffectRegistration {
        enum class Kind { product, replacement };
        explicit CEffectRegistration(CreateFunction create, Kind kind = Kind::product) noexcept;
        ~CEffectRegistration();

    private:
        Kind kind;
    };

    explicit CPluginFactory(const Steinberg::PFactoryInfo& info);

    // Adds a class; false when its id is already registered.
    bool registerClass(const Steinberg::PClassInfo2& info, CreateFunction create, void* context);

    // A new factory (one reference) with the product's one effect class, or null when the
    // uuid text is not a uuid.
    static CPluginFactory* createForProduct(const CPluginFactoryTexts& texts, CreateFunction create);
    // What GetPluginFactory answers: the process's factory with one more reference, made on
    // the first call from the shared tree and the registered effect class; null when the
    // product data has no valid uuid or no effect class is registered.
    static CPluginFactory* getProductFactory();
    // The product texts of the shared tree (all empty without a "project" node).
    static CPluginFactoryTexts readProductTexts();

    // --- FUnknown ---
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // --- IPluginFactory ---
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                 void** obj) override;
    // --- IPluginFactory2 ---
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    // --- IPluginFactory3 ---
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

private:
    virtual ~CPluginFactory();

    // A reference unless the last one is already gone (the factory is being deleted on another
    // thread and only waits to leave the process-wide slot).
    bool tryAddRef() noexcept;

    struct CClassEntry {
        Steinberg::PClassInfo2 info;
        CreateFunction create;
        void* context;
    };

    std::atomic<Steinberg::uint32> refCount{1};
    Steinberg::PFactoryInfo factoryInfo;
    std::vector<CClassEntry> classes;
};

} // namespace zel
