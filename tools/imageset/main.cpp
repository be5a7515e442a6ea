// Builds an image-set resource from its readable description: named ranges, and images made of
// layers that are drawn from simple shapes or taken from PNG files, all for display scale 2.0.
// The layers are written with the framework's own image classes, so the bytes are exactly what
// the plug-in reads.
//
//   zel_imageset <description> <output file>
//
// Description, one statement a line ('#' starts a comment):
//   scale <f>                              display scale of the pixels (default 2.0)
//   drawn-scales <f> [<f>...]              other display scales the shape layers of the image
//                                          lines after it are drawn for as well, each on its own
//                                          pixel grid (PNG layers are left to the resampling)
//   range <name> <first> [<last>]          a named range of images
//   blocks <first> <last> [<n>]            images first .. last stored apart, n indexes a block
//                                          (default 1), each read when first drawn; in rising
//                                          order
//   image <i>[-<j>] <layer> [| <layer>...] the same image (or one per index i..j)
// A layer is a shape followed by key=value pairs:
//   rect, roundrect (r radius), disc, ring, arc (t thickness, from/to in degrees clockwise from
//   twelve o'clock), polyline (points, t thickness, round ends and joins), polygon (points,
//   filled), vhue (format 4 fully saturated hues, hue 1 at the top to hue 0 at the bottom, on
//   the six-sector wheel the editor's colours use), png (file, relative to the description)
// Keys: w h (size in pixels), x y (origin), sw sh (size of the shape, default w h), sx sy (the
// shape's place in the layer), ew eh (extra size), align, slot (colour slot),
// format (1 coverage, 2 shade and alpha, 4 colour), shade (0-255), alpha (0-255), t (outline
// thickness, 0 = filled), r, from, to, advance, file, fade (left, right, up or down: the alpha
// runs from its value at the opposite edge to 0 at that edge), join (1: drawn into the layer before,
// which must have the same box and format), points ("x,y;x,y;..." in pixels of the
// layer). A value "a..b" steps from a at the first index of an image line to b at its last.
// Sizes and positions are pixels at `scale`; a drawn scale takes the box the plug-in would give a
// resampled copy and works each pixel's coverage out from the shape itself at that size.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CImageSet.h"

namespace {

using namespace zel;

constexpr double kPi = 3.14159265358979323846;

std::string utf8(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

struct Layer {
    std::string shape;
    std::map<std::string, std::string> values;
};

class Builder {
public:
    Builder(std::string folder) : folder(std::move(folder)) {}

    bool fail(const std::string& message)
    {
        std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), lineNumber, message.c_str());
        return false;
    }

    bool parse(const std::string& path)
    {
        source = path;
        std::ifstream in(path);
        if (!in)
            return fail("cannot be read");
        std::string line;
        while (std::getline(in, line)) {
            ++lineNumber;
            if (const size_t hash = line.find('#'); hash != std::string::npos)
                line.resize(hash);
            std::istringstream words(line);
            std::string verb;
            if (!(words >> verb))
                continue;
            if (verb == "scale") {
                if (!(words >> scale) || !(scale > 0.0))
                    return fail("scale needs a positive number");
            } else if (verb == "drawn-scales") {
                drawnScales.clear();
                double extra = 0.0;
                while (words >> extra) {
                    if (!(extra > 0.0) || extra == scale)
                        return fail("drawn-scales needs positive numbers other than the scale");
                    drawnScales.push_back(extra);
                }
                if (drawnScales.empty() || !words.eof())
                    return fail("drawn-scales needs positive numbers other than the scale");
            } else if (verb == "range") {
                std::string name;
                long first = -1;
                if (!(words >> name >> first) || first < 0)
                    return fail("range needs a name and a first index");
                long last = first;
                words >> last;
                set.setRange(CString(name.c_str()), uint32_t(first), uint32_t(std::max(first, last)));
            } else if (verb == "blocks") {
                long first = -1;
                long last = -1;
                long size = 1;
                if (!(words >> first >> last) || first < 0 || last < first)
                    return fail("blocks needs a first and a last index");
                if (!(words >> size))
                    size = 1;
                if (size < 1)
                    return fail("blocks needs a positive block size");
                for (long from = first; from <= last; from += size)
                    if (!set.addImageBlock(int32_t(from), int32_t(std::min(last, from + size - 1))))
                        return fail("blocks must rise and stay apart");
            } else if (verb == "image") {
                std::string indexes;
                words >> indexes;
                std::string rest;
                std::getline(words, rest);
                if (!image(indexes, rest))
                    return false;
            } else {
                return fail("unknown statement '" + verb + "'");
            }
        }
        return true;
    }

    CImageSet set;

private:
    bool image(const std::string& indexes, const std::string& text)
    {
        int first = -1;
        int last = -1;
        const size_t dash = indexes.find('-');
        try {
            first = std::stoi(indexes.substr(0, dash));
            last = dash == std::string::npos ? first : std::stoi(indexes.substr(dash + 1));
        } catch (...) {
            return fail("bad image index '" + indexes + "'");
        }
        if (first < 0 || last < first || last > CImageSet::maxImageIndex)
            return fail("image indexes out of range");
        std::vector<Layer> layers;
        std::istringstream parts(text);
        std::string part;
        while (std::getline(parts, part, '|')) {
            std::istringstream words(part);
            Layer layer;
            if (!(words >> layer.shape))
                return fail("empty layer");
            std::string pair;
            while (words >> pair) {
                const size_t eq = pair.find('=');
                if (eq == std::string::npos)
                    return fail("expected key=value, got '" + pair + "'");
                layer.values[pair.substr(0, eq)] = pair.substr(eq + 1);
            }
            layers.push_back(std::move(layer));
        }
        for (int i = first; i <= last; ++i) {
            const double step = last > first ? double(i - first) / double(last - first) : 0.0;
            CImage* made = new CImage;
            for (const Layer& layer : layers) {
                if (!drawLayer(*made, layer, step)) {
                    delete made;
                    return false;
                }
            }
            set.setImage(i, made);
        }
        return true;
    }

    // A key's value at this point of the range; def when absent.
    double number(const Layer& layer, const char* key, double def, double step)
    {
        const auto it = layer.values.find(key);
        if (it == layer.values.end())
            return def;
        const std::string& v = it->second;
        const size_t dots = v.find("..");
        try {
            if (dots == std::string::npos)
                return std::stod(v);
            const double a = std::stod(v.substr(0, dots));
            const double b = std::stod(v.substr(dots + 2));
            return a + (b - a) * step;
        } catch (...) {
            badValue = key;
            return def;
        }
    }

    bool drawLayer(CImage& image, const Layer& layer, double step)
    {
        auto num = [&](const char* key, double def) { return number(layer, key, def, step); };
        int w = int(num("w", 0));
        int h = int(num("h", 0));
        const bool colourShape = layer.shape == "vhue" || layer.shape == "png";
        const int format = int(num("format", colourShape ? 4 : 2));
        const double shade = std::clamp(num("shade", 255), 0.0, 255.0);
        const double alpha = std::clamp(num("alpha", 255), 0.0, 255.0);
        const double r = num("r", 0);
        const double t = num("t", 0);
        const double from = num("from", 0);
        const double to = num("to", 360);
        if (format != 1 && format != 2 && format != 4)
            return fail("format must be 1, 2 or 4");

        std::vector<uint8_t> rgba; // for png: red, green, blue, alpha
        if (layer.shape == "png") {
            const auto file = layer.values.find("file");
            if (file == layer.values.end())
                return fail("png needs file=");
            if (!readPng(folder + "/" + file->second, rgba, w, h))
                return false;
        }
        if (w < 1 || h < 1 || w > 4096 || h > 4096)
            return fail("layer size must be 1 to 4096 pixels a side");
        // The fraction of the alpha left at a pixel centre (u, v of the layer, 0 to 1).
        std::function<double(double, double)> fade = [](double, double) { return 1.0; };
        if (const auto it = layer.values.find("fade"); it != layer.values.end()) {
            if (it->second == "left")
                fade = [](double u, double) { return u; };
            else if (it->second == "right")
                fade = [](double u, double) { return 1.0 - u; };
            else if (it->second == "up")
                fade = [](double, double v) { return v; };
            else if (it->second == "down")
                fade = [](double, double v) { return 1.0 - v; };
            else
                return fail("fade must be left, right, up or down");
        }

        // Coverage of a pixel by the shape, from 4 x 4 samples. The shape may be larger than the
        // layer (sw, sh) and shifted in it (sx, sy), so a layer can hold one piece of it, such as
        // the corner of a frame.
        std::function<bool(double, double)> inside;
        const double sw = num("sw", w);
        const double sh = num("sh", h);
        const double shiftX = num("sx", 0);
        const double shiftY = num("sy", 0);
        const double cx = sw / 2.0;
        const double cy = sh / 2.0;
        const double outer = std::min(sw, sh) / 2.0;
        auto inRoundRect = [&](double x, double y, double inset) {
            const double left = inset, top = inset, right = sw - inset, bottom = sh - inset;
            if (x < left || x >= right || y < top || y >= bottom)
                return false;
            const double radius = std::max(0.0, r - inset);
            const double qx = std::max({left + radius - x, x - (right - radius), 0.0});
            const double qy = std::max({top + radius - y, y - (bottom - radius), 0.0});
            return qx * qx + qy * qy <= radius * radius;
        };
        if (layer.shape == "rect" || layer.shape == "vhue" || layer.shape == "png") {
            inside = [&](double x, double y) {
                return x >= 0 && y >= 0 && x < sw && y < sh && (t <= 0 || !(x >= t && x < sw - t && y >= t && y < sh - t));
            };
        } else if (layer.shape == "roundrect") {
            inside = [&](double x, double y) { return inRoundRect(x, y, 0) && (t <= 0 || !inRoundRect(x, y, t)); };
        } else if (layer.shape == "disc" || layer.shape == "ring" || layer.shape == "arc") {
            const double inner = layer.shape == "disc" ? -1.0 : outer - std::max(t, 1.0);
            const bool arc = layer.shape == "arc";
            inside = [&, inner, arc](double x, double y) {
                const double d = std::hypot(x - cx, y - cy);
                if (d > outer || d < inner)
                    return false;
                if (!arc)
                    return true;
                double angle = std::atan2(x - cx, cy - y) * 180.0 / kPi; // clockwise from twelve
                if (angle < from)
                    angle += 360.0;
                return angle >= from && angle <= to;
            };
        } else if (layer.shape == "polyline" || layer.shape == "polygon") {
            const auto it = layer.values.find("points");
            if (it == layer.values.end() || !parsePoints(it->second, points) || points.size() < 2)
                return fail(layer.shape + " needs points=x,y;x,y...");
            if (layer.shape == "polyline") {
                const double half = std::max(t, 1.0) / 2.0;
                inside = [&, half](double x, double y) {
                    for (size_t k = 0; k + 1 < points.size(); ++k)
                        if (segmentDistance(x, y, points[k], points[k + 1]) <= half)
                            return true;
                    return false;
                };
            } else {
                inside = [&](double x, double y) {
                    bool in = false;
                    for (size_t k = 0, j = points.size() - 1; k < points.size(); j = k++) {
                        const auto& a = points[k];
                        const auto& b = points[j];
                        if ((a.second > y) != (b.second > y) &&
                            x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
                            in = !in;
                    }
                    return in;
                };
            }
        } else {
            return fail("unknown shape '" + layer.shape + "'");
        }
        if (!badValue.empty())
            return fail("bad number for " + badValue);

        // Draws the shape on a grid of width x height pixels whose pixel x has its centre at
        // offsetX + x * step in pixel centres of the layer at `scale` (likewise for y): the
        // layer's own grid is offset 0, step 1.
        auto paint = [&](int width, int height, double offsetX, double offsetY, double step) {
            const size_t bytes = size_t(format);
            std::vector<uint8_t> raster(size_t(width) * size_t(height) * bytes);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    int hits = 0;
                    for (int sy = 0; sy < 4; ++sy)
                        for (int sx = 0; sx < 4; ++sx)
                            hits += inside(offsetX + 0.5 + step * (x + (sx + 0.5) / 4.0 - 0.5) - shiftX,
                                           offsetY + 0.5 + step * (y + (sy + 0.5) / 4.0 - 0.5) - shiftY);
                    // The pixel's centre in the layer, 0 to 1 across and down.
                    const double u = std::clamp((offsetX + 0.5 + step * x) / w, 0.0, 1.0);
                    const double v = std::clamp((offsetY + 0.5 + step * y) / h, 0.0, 1.0);
                    double cover = hits / 16.0 * alpha / 255.0 * fade(u, v);
                    double red = shade, green = shade, blue = shade;
                    if (layer.shape == "png") {
                        const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
                        red = p[0], green = p[1], blue = p[2];
                        cover *= p[3] / 255.0;
                    } else if (layer.shape == "vhue") {
                        wheel(1.0 - v, red, green, blue);
                    }
                    const uint8_t a = uint8_t(std::lround(cover * 255.0));
                    uint8_t* out = &raster[(size_t(y) * size_t(width) + size_t(x)) * bytes];
                    if (format == 1) {
                        out[0] = a;
                    } else if (format == 2) {
                        out[0] = uint8_t(std::lround((red + green + blue) / 3.0));
                        out[1] = a;
                    } else {
                        // Stored colour pixels are blue, green, red, alpha.
                        out[0] = uint8_t(std::lround(blue));
                        out[1] = uint8_t(std::lround(green));
                        out[2] = uint8_t(std::lround(red));
                        out[3] = a;
                    }
                }
            }
            return raster;
        };
        const std::vector<uint8_t> raster = paint(w, h, 0.0, 0.0, 1.0);
        // A joined layer is drawn into the raster of the layer before it (same box and format), so
        // a picture that a text shows by its first layer alone can still be made of many shapes.
        if (num("join", 0) != 0) {
            const int32_t count = image.getLayerCount();
            CImageLayer* last = count > 0 ? image.getLayer(count - 1) : nullptr;
            if (last == nullptr || last->width != w || last->height != h || last->format != format ||
                last->originX != int(num("x", 0)) || last->originY != int(num("y", 0)) || format == 4)
                return fail("join needs a layer before it of the same box and format (1 or 2)");
            joinInto(*last, raster);
            for (CImageLayerData* drawn : last->drawnScales) {
                const CImageLayerGeometry g = CImageLayer::getScaledGeometryOf(*last, drawn->scale);
                joinInto(*drawn, paint(drawn->width, drawn->height, g.offsetX, g.offsetY, g.step));
            }
            return true;
        }
        CImageLayer* made = image.addLayer();
        made->setInfo(int(num("slot", 0)), w, h, int(num("x", 0)), int(num("y", 0)), int(num("ew", 0)),
                      int(num("eh", 0)), int(num("align", 0)), format, -1, raster.data(), format * 8, scale,
                      num("advance", 0));
        // Stored layers stay raw: the plug-in resamples them to each display scale.
        made->isEncoded = 0;
        made->data.setSize(int32_t(raster.size()));
        std::copy(raster.begin(), raster.end(), made->data.getData());
        if (layer.shape == "png")
            return true;
        for (const double extra : drawnScales) {
            // The box a resampled copy would take, so the picture sits where it sat before;
            // the geometry is worked out before the drawn raster joins the layer.
            const CImageLayerGeometry g = CImageLayer::getScaledGeometryOf(*made, extra);
            if (g.width < 1 || g.height < 1)
                continue;
            const std::vector<uint8_t> drawnRaster = paint(g.width, g.height, g.offsetX, g.offsetY, g.step);
            CImageLayerData* drawn = made->drawnScales.addNew();
            drawn->scale = extra;
            drawn->invScale = 1.0 / extra;
            drawn->width = g.width;
            drawn->height = g.height;
            drawn->originX = g.originX;
            drawn->originY = g.originY;
            // The picture's nominal size stays the main raster's.
            drawn->extraWidth = 0;
            drawn->extraHeight = 0;
            drawn->alignFlags = made->alignFlags;
            drawn->fillShade = CImageLayer::computeFillShade(drawnRaster.data(), g.width, g.height, format * 8);
            drawn->advance = made->advance * extra / scale;
            drawn->format = format;
            drawn->isEncoded = 0;
            drawn->data.setSize(int32_t(drawnRaster.size()));
            std::copy(drawnRaster.begin(), drawnRaster.end(), drawn->data.getData());
        }
        return true;
    }

    // Draws a raster of the same box and format over a layer's own (coverage: the larger;
    // shade and alpha: the new shape over the old one).
    static void joinInto(CImageLayerData& into, const std::vector<uint8_t>& raster)
    {
        uint8_t* pixels = into.data.getData();
        const size_t count = size_t(into.width) * size_t(into.height);
        for (size_t k = 0; k < count; ++k) {
            if (into.format == 1) {
                pixels[k] = std::max(pixels[k], raster[k]);
                continue;
            }
            const double an = raster[2 * k + 1] / 255.0, ao = pixels[2 * k + 1] / 255.0;
            const double a = an + ao * (1.0 - an);
            if (a > 0.0)
                pixels[2 * k] = uint8_t(std::lround((raster[2 * k] * an + pixels[2 * k] * ao * (1.0 - an)) / a));
            pixels[2 * k + 1] = uint8_t(std::lround(a * 255.0));
        }
    }

    // "x,y;x,y;..." into points; false on a malformed pair.
    static bool parsePoints(const std::string& text, std::vector<std::pair<double, double>>& out)
    {
        out.clear();
        std::istringstream pairs(text);
        std::string pair;
        while (std::getline(pairs, pair, ';')) {
            const size_t comma = pair.find(',');
            if (comma == std::string::npos)
                return false;
            try {
                out.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
            } catch (...) {
                return false;
            }
        }
        return true;
    }

    static double segmentDistance(double x, double y, const std::pair<double, double>& a,
                                  const std::pair<double, double>& b)
    {
        const double dx = b.first - a.first, dy = b.second - a.second;
        const double length2 = dx * dx + dy * dy;
        const double u = length2 > 0.0 ? std::clamp(((x - a.first) * dx + (y - a.second) * dy) / length2, 0.0, 1.0) : 0.0;
        return std::hypot(x - (a.first + u * dx), y - (a.second + u * dy));
    }

    // The fully saturated colour of hue h (0 to 1, both ends red) on the six-sector wheel:
    // sector k = floor(6h) mod 6 with f = 6h - floor(6h) runs (1, f, 0), (1 - f, 1, 0),
    // (0, 1, f), (0, 1 - f, 1), (f, 0, 1), (1, 0, 1 - f); in bytes.
    static void wheel(double h, double& red, double& green, double& blue)
    {
        h = std::clamp(h, 0.0, 1.0);
        const double whole = std::floor(h * 6.0);
        const double f = h * 6.0 - whole;
        const int k = int(whole) % 6;
        const double rgb[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
        red = rgb[k][0] * 255.0;
        green = rgb[k][1] * 255.0;
        blue = rgb[k][2] * 255.0;
    }

    bool readPng(const std::string& path, std::vector<uint8_t>& rgba, int& w, int& h)
    {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&png, path.c_str()))
            return fail(path + ": " + png.message);
        png.format = PNG_FORMAT_RGBA;
        if (png.width < 1 || png.height < 1 || png.width > 4096 || png.height > 4096) {
            png_image_free(&png);
            return fail(path + ": size out of range");
        }
        rgba.assign(PNG_IMAGE_SIZE(png), 0);
        if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
            return fail(path + ": " + png.message);
        w = int(png.width);
        h = int(png.height);
        return true;
    }

    std::string folder;
    std::string source;
    int lineNumber = 0;
    double scale = 2.0;
    std::vector<double> drawnScales;
    std::string badValue;
    std::vector<std::pair<double, double>> points;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zel_imageset <description> <output file>\n");
        return 2;
    }
    const std::string description = argv[1];
    const size_t slash = description.rfind('/');
    Builder builder(slash == std::string::npos ? "." : description.substr(0, slash));
    if (!builder.parse(description))
        return 1;
    if (CError* e = builder.set.saveFile(CString(argv[2]))) {
        std::fprintf(stderr, "%s: %s\n", argv[2], utf8(joinErrors(e)).c_str());
        releaseError(e);
        return 1;
    }
    return 0;
}
