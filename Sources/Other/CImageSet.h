#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CDataSet.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CImage.h"
#include "Other/CImageRange.h"

namespace zel {

// A table of images by index, with named ranges that give the first image of a run ("Active",
// "GlyphUndo"). Read once from a resource and only read afterwards, by any thread.
//
// Stream: u32 version (anything but 1 reads as an empty set, without error), then a Quov
// container (identifier 0) whose body is the u32 range count, the ranges (name, u32 first,
// u32 last), the u32 count of stored images and, for each, its u32 index and image record.
// After the images the body may hold the rasters drawn for other display scales: the u32 tag
// drawnScalesTag, a u32 count and, for each, the u32 image index, the u16 layer index and the
// layer data (a layer record without its colour slot). A reader that stops after the images
// sees the same set, drawn from its main rasters; any other bytes there are ignored.
class CImageSet : public CDataSet {
public:
    static constexpr uint32_t typeId = 0x696D6773; // 'imgs'
    // Indexes above this are refused as damage: no resource holds more images.
    static constexpr int32_t maxImageIndex = 65535;
    // The largest body a set reads.
    static constexpr int32_t maxBodyBytes = 256 << 20;
    static constexpr uint32_t drawnScalesTag = 0x6473636C; // 'dscl'

    CImageSet() noexcept = default;
    ~CImageSet() override;
    CImageSet(const CImageSet&) = delete;
    CImageSet& operator=(const CImageSet&) = delete;

    uint32_t getType() override { return typeId; }
    // Replaces the whole content. A failure returns the error and keeps what was read before it;
    // an image whose record failed is not kept. Counts that the bytes left cannot hold and
    // indexes above maxImageIndex are format errors.
    CError* read(CInputStream* stream) override;
    CError* write(COutputStream* stream) override;

    // The first index of the named range; 0, after a console line for a non-empty name, when
    // the set has no such range.
    int32_t findRange(const CString& name) const;
    // Stores the image (owned from now on) at the index, growing the table with empty slots and
    // deleting an image already there. An index outside 0 .. maxImageIndex deletes the image
    // and returns false.
    bool setImage(int32_t index, CImage* image);
    void setRange(const CString& name, uint32_t first, uint32_t last);
    // Deletes every image, last index first, and every range.
    void clear();

    // Slots, empty ones included.
    int32_t getImageCount() const noexcept { return images.getCount(); }
    // Null for an empty slot or an index outside the table. In a set whose images are read on
    // first use (a font's glyph ranges), a slot not read yet is read now.
    CImage* getImage(int32_t index) const noexcept;
    const CTreeMap<CString, CImageRange>& getRanges() const noexcept { return ranges; }

protected:
    // Called by getImage before it reads a slot, once a derived class has set deferredImages:
    // it reads the images that slot belongs to if they are not read yet, so that the slot is
    // final when getImage reads it. Slots of images read are never written again.
    virtual void readDeferredImages(int32_t /*index*/) const noexcept {}
    bool deferredImages = false;

    // Grows the table with empty slots to count; a table that is read from by other threads is
    // grown only before they can see it.
    void reserveSlots(int32_t count);
    // Reads, into slots reserved before, the images of an image-set stream that holds no ranges
    // and only indexes first .. last; each image is stored as soon as it is whole. The decoded
    // body goes to `body`, which must live as long as the images.
    CError* readImagesInto(CInputStream* stream, CByteArray& body, int32_t first, int32_t last);
    // Writes the set as write does, with only the images whose index `keep` accepts, and the
    // named ranges only when withRanges.
    template <typename Keep>
    CError* writeImages(COutputStream* stream, bool withRanges, Keep keep);
    // The slot as it is, without reading anything.
    CImage* slotAt(int32_t index) const noexcept
    {
        return index >= 0 && index < images.getCount() ? images[index] : nullptr;
    }

private:
    CError* readBody(const CByteArray& bytes, int32_t first, int32_t last, bool withRanges);
    CError* writeFiltered(COutputStream* stream, bool withRanges, bool (*keep)(const void*, int32_t),
                          const void* context);
    CError* readDrawnScales(CInputStream* reader, int32_t first, int32_t last);
    CError* writeDrawnScales(COutputStream* buffer, bool (*keep)(const void*, int32_t), const void* context) const;

    CPtrArray<CImage> images;
    CTreeMap<CString, CImageRange> ranges;
    // The decoded body of the last read: layers read from it borrow their pixels from it.
    CByteArray body;
};

template <typename Keep>
CError* CImageSet::writeImages(COutputStream* stream, bool withRanges, Keep keep)
{
    return writeFiltered(stream, withRanges,
                         [](const void* context, int32_t index) { return (*static_cast<const Keep*>(context))(index); },
                         &keep);
}

} // namespace zel
