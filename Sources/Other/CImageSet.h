#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
// layer data (a layer record without its colour slot). Then it may hold image blocks: the u32
// tag imageBlocksTag and a block table (below). A reader that stops after the images sees the
// same set, drawn from its main rasters, without the blocks' images; any other bytes there are
// ignored.
//
// Block table: a u32 count and, for each block in rising order, its u32 first and last index
// and, as a u32 byte count and bytes, the image-set stream of its images (no named ranges, no
// blocks, no index outside the block). A block stays packed when the set is read and is read
// when getImage first asks for an index in it, so that a set of many large pictures (a knob at
// 121 positions, a font's glyphs beyond Latin-1) costs only what is drawn. That read may happen
// on any thread that draws; getImage is safe on several at once. Blocks read from lasting
// memory (a stream that offers getDataPtr: the module's data, the set's own body) are pointed
// to, others copied.
class CImageSet : public CDataSet {
public:
    static constexpr uint32_t typeId = 0x696D6773; // 'imgs'
    // Indexes above this are refused as damage: no resource holds more images.
    static constexpr int32_t maxImageIndex = 65535;
    // The largest body a set reads.
    static constexpr int32_t maxBodyBytes = 256 << 20;
    static constexpr uint32_t drawnScalesTag = 0x6473636C; // 'dscl'
    static constexpr uint32_t imageBlocksTag = 0x626C6B73; // 'blks'

    CImageSet() noexcept;
    ~CImageSet() override;
    CImageSet(const CImageSet&) = delete;
    CImageSet& operator=(const CImageSet&) = delete;

    uint32_t getType() override { return typeId; }
    // Replaces the whole content. A failure returns the error and keeps what was read before it;
    // an image whose record failed is not kept. Counts that the bytes left cannot hold and
    // indexes above maxImageIndex are format errors; so are blocks out of order, overlapping or
    // over a stored image. A block's own bytes are checked when it is first read: one that does
    // not read then is said once on the console, and its images not read draw as missing.
    CError* read(CInputStream* stream) override;
    // Reads every block not read yet first, so the stream holds all images.
    CError* write(COutputStream* stream) override;

    // The first index of the named range; 0, after a console line for a non-empty name, when
    // the set has no such range.
    int32_t findRange(const CString& name) const;
    // Stores the image (owned from now on) at the index, growing the table with empty slots and
    // deleting an image already there. An index outside 0 .. maxImageIndex deletes the image
    // and returns false.
    bool setImage(int32_t index, CImage* image);
    void setRange(const CString& name, uint32_t first, uint32_t last);
    // Deletes every image, last index first, every range and every block.
    void clear();

    // Marks indexes first .. last as a block that write() stores apart (the build tools). False,
    // changing nothing, for an empty or out-of-bounds span or one not above the last block.
    bool addImageBlock(int32_t first, int32_t last);
    int32_t getImageBlockCount() const noexcept { return int32_t(blocks.size()); }
    int32_t getImageBlockFirst(int32_t i) const noexcept;
    int32_t getImageBlockLast(int32_t i) const noexcept;
    // Whether block i's images have been read (blocks made by addImageBlock always are).
    bool isImageBlockRead(int32_t i) const noexcept;

    // Slots, empty ones included; a set with blocks is as long as its last block from the start.
    int32_t getImageCount() const noexcept { return std::max(images.getCount(), blockSlotsEnd); }
    // Null for an empty slot or an index outside the table. An index in a block not read yet
    // reads that block first.
    CImage* getImage(int32_t index) const noexcept;
    const CTreeMap<CString, CImageRange>& getRanges() const noexcept { return ranges; }

protected:
    // Whether write() puts the blocks in the body; false for a format that writes the table
    // with writeImageBlocks after fields of its own (a font, after its metrics).
    virtual bool blocksInBody() const noexcept { return true; }
    // A block table (from its count on), as the body holds it after its tag.
    CError* readImageBlocks(CInputStream* stream);
    CError* writeImageBlocks(COutputStream* stream);

private:
    struct CImageBlock;

    CError* readBody(const CByteArray& bytes, int32_t first, int32_t last, bool whole);
    CError* readSections(CInputStream* reader, int32_t first, int32_t last, bool whole);
    CError* readImagesInto(CInputStream* stream, CByteArray& into, int32_t first, int32_t last);
    CError* writeFiltered(COutputStream* stream, bool whole, bool (*keep)(const void*, int32_t), const void* context);
    CError* readDrawnScales(CInputStream* reader, int32_t first, int32_t last);
    CError* writeDrawnScales(COutputStream* buffer, bool (*keep)(const void*, int32_t), const void* context) const;
    static CError* readPacked(CInputStream* stream, CImageBlock& block);
    const CImageBlock* findBlock(int32_t index) const noexcept;
    void readBlock(const CImageBlock& block) const noexcept;
    // The slot as it is, without reading anything.
    CImage* slotAt(int32_t index) const noexcept
    {
        if (index >= 0 && index < images.getCount())
            return images[index];
        return index >= blockSlotsFirst && index < blockSlotsEnd ? blockSlots[index - blockSlotsFirst] : nullptr;
    }
    // Makes the slots of the blocks read from a stream, from the end of the table to the last
    // block's end, all empty.
    void makeBlockSlots(int32_t first, int32_t end);
    // Moves those slots (and their images) to the end of the table.
    void moveBlockSlotsToTable();
    void freeBlockSlots() noexcept;

    CPtrArray<CImage> images;
    // The slots of blocks read from a stream, after the table: zero pages that the system maps
    // only where a block read fills them (a font's last range reaches U+25FF, so a table that
    // long is tens of KB of which a Latin text uses none). Made before the set is shared and
    // never moved; a block's read fills only its own slots.
    CImage** blockSlots = nullptr;
    int32_t blockSlotsFirst = 0;
    int32_t blockSlotsEnd = 0;
    bool blockSlotsMapped = false;
    // For each page of the slots, whether an image was ever stored in it: the others hold
    // only nulls, and freeing the table need not read them.
    std::vector<bool> blockSlotPagesWritten;
    CTreeMap<CString, CImageRange> ranges;
    // The decoded body of the last read: layers read from it borrow their pixels from it.
    CByteArray body;
    // In rising order; only changed before the set is shared.
    std::vector<std::unique_ptr<CImageBlock>> blocks;
    // Serialises the reads of blocks (two editors drawing one new picture at once).
    mutable std::mutex blockLock;
};

} // namespace zel
