#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Other/CImageLayer.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// One picture of an image set: a stack of layers, drawn layer 0 first, each tinted by its own
// colour slot.
class CImage : public CCheckedObject {
public:
    // A record holds the layer count in 16 bits.
    static constexpr int32_t maxLayers = 65535;

    CImage() noexcept = default;
    virtual ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // u16 layer count, then the layer records. A count whose smallest records would run past
    // the stream's end is refused before any layer is made; when a layer fails, the image
    // holds the layers up to and including it.
    CError* read(CInputStream* stream);
    // Refused, before anything is written, for more than maxLayers layers.
    CError* write(COutputStream* stream) const;
    void clear();

    int32_t getLayerCount() const noexcept { return layers.getCount(); }
    CImageLayer* getLayer(int32_t index) const noexcept;
    // Appends a layer the image owns from now on (the image-set tool builds images this way).
    CImageLayer* addLayer();

private:
    CPtrArray<CImageLayer> layers;
};

} // namespace zel
