// Builds the embedded defaults of the editor's palette from its readable form: instantiates the
// palette of the editor document, gives it its own settings as palette data, and writes that data
// ("uicolor-palette") and the built records ("ui-palette-cache") as application data items, so an
// editor draws its colours from the cache before any palette data reaches it. Only the palette
// (without the bridge of its UI parameter) and the colour swatches after it are taken from the
// document (the rest needs the whole editor's classes); with a fourth path that part is also
// written out as a document of its own.
//
//   zel_palettegen <UserInterface.xml> <ui-palette-cache out> <uicolor-palette out> [palette.xml out]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "Core/CXMLFormat.h"
#include "UI/PaletteCreatorRows.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "xmlc/CXMLCompiler.h"

using namespace zel;

namespace {

constexpr uint32_t kItemId = 0x74616461; // 'adat', the store's container of raw items

bool fail(CError* error, const char* what)
{
    std::fprintf(stderr, "zel_palettegen: %s: %s\n", what, joinErrors(error).narrowChars());
    releaseError(error);
    return false;
}

// The palette element through the last colour swatch that follows it, as a document of its own;
// empty when the document has no palette.
std::string paletteDocument(const std::string& text)
{
    const size_t begin = text.find("<ui:dynamic-palette");
    const std::string paletteEnd = "</ui:dynamic-palette>";
    const std::string swatchEnd = "</ui:color-swatch>";
    size_t end = text.find(paletteEnd, begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    end += paletteEnd.size();
    // The swatches follow the palette, with nothing but blanks and comments between.
    for (;;) {
        size_t next = text.find_first_not_of(" \t\r\n", end);
        if (next != std::string::npos && text.compare(next, 4, "<!--") == 0) {
            const size_t close = text.find("-->", next);
            if (close == std::string::npos)
                break;
            end = close + 3;
            continue;
        }
        if (next == std::string::npos || text.compare(next, 16, "<ui:color-swatch") != 0)
            break;
        const size_t close = text.find(swatchEnd, next);
        if (close == std::string::npos)
            break;
        end = close + swatchEnd.size();
    }
    std::string part = text.substr(begin, end - begin);
    // The palette's UI parameter is bridged to the audio side in the editor; here there is none.
    const size_t param = part.find("name=\"ui-param-palette\"");
    if (param != std::string::npos) {
        const size_t bridge = part.find(" bridge=\"", param);
        const size_t close = part.find('>', param);
        if (bridge != std::string::npos && bridge < close)
            part.erase(bridge, part.find('"', bridge + 9) + 1 - bridge);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>\n  " + part + "\n</document>\n";
}

bool writeItem(const char* path, const CByteArray& bytes)
{
    CFileWriter writer;
    CString name;
    name.assignUtf8(path);
    if (CError* e = writer.open(name, false))
        return fail(e, path);
    if (CError* e = writer.writeCompressedData(bytes, kItemId))
        return fail(e, path);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: zel_palettegen <UserInterface.xml> <cache out> <palette data out> [palette.xml out]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "zel_palettegen: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string palette = paletteDocument(text.str());
    if (palette.empty()) {
        std::fprintf(stderr, "zel_palettegen: %s has no palette\n", argv[1]);
        return 1;
    }
    if (argc == 5) {
        std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
        out << palette;
        if (!out.flush()) {
            std::fprintf(stderr, "zel_palettegen: cannot write %s\n", argv[4]);
            return 1;
        }
    }
    std::vector<uint8_t> compiled;
    std::string message;
    if (!CXMLCompiler::compile(palette, argv[1], compiled, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    std::vector<uint8_t> block(4 + compiled.size());
    CXMLFormat::writeU32(block.data(), uint32_t(compiled.size()));
    std::memcpy(block.data() + 4, compiled.data(), compiled.size());
    const CResourceRow rows[] = {{block.data(), "UserInterface.xml"}, {nullptr, ""}};
    CResourceMap::loadTable(rows);

    CObject::declareAttributes(&CClassDescriptor::getDefault());
    if (CError* e = CCreatorRegistry::registerTable(paletteCreatorRows()))
        return fail(e, "creators") ? 0 : 1;

    CObject* root = new CObject;
    root->initRoot(new CObjectContext);
    int result = 1;
    CObject* doc = nullptr;
    if (CError* e = root->addChild(doc, CString("content"), CString("doc"), false)) {
        fail(e, "document");
    } else if (CError* e2 = loadXMLData(doc, CString("UserInterface.xml"), true)) {
        fail(e2, argv[1]);
    } else if (auto* palette = dynamic_cast<CDynamicPalette*>(doc->findChild(CString("palette"))); palette == nullptr) {
        std::fprintf(stderr, "zel_palettegen: %s has no palette\n", argv[1]);
    } else {
        CByteArray data;
        CByteArray cache;
        if (CError* e3 = palette->writeParamBytes(data)) {
            fail(e3, "palette data");
        } else if (CError* e4 = palette->applyParamBytes(data)) {
            fail(e4, "palette data");
        } else {
            palette->writeCacheBytes(cache);
            if (writeItem(argv[2], cache) && writeItem(argv[3], data))
                result = 0;
        }
    }
    root->destroy();
    return result;
}
