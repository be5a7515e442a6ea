#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"

namespace zel {

class CAudioLink;
class CAudioParamStorage;
class CAudioPort;
struct CAudioChannel;

// One hand-over of an input channel to a level-0 element, done every block.
struct CStackFeed {
    CAudioLink* link = nullptr;            // on the element's port
    CAudioChannel* const* source = nullptr; // the stack port's inputs entry of the channel
};

// One input port of the stack as one group sees it.
struct CStackPortEntry {
    uint32_t portId = 0;
    CAudioPort* port = nullptr;
    uint32_t keys[16] = {}; // the port's channel keys in this group, in order of appearance
    uint32_t keyCount = 0;
    uint8_t seen = 0;
};

struct CStackElement {
    CStackElement() = default;
    CStackElement(const CStackElement&) = delete;
    CStackElement& operator=(const CStackElement&) = delete;
    ~CStackElement();

    CArray<CAudioLink*> links; // level 0 only: per port entry, the link on the process's port
    CAudioProcessBase* process = nullptr; // owned
};

struct CStackLevel {
    CPtrArray<CStackElement> elements; // one per element slot
};

struct CStackGroup {
    uint32_t group = 0;
    CPtrArray<CStackPortEntry> portEntries;
    uint32_t slotOfKey[16] = {};
    uint32_t useTotal = 0;
    uint32_t useCount[16] = {};
    uint32_t keyOfSlot[16] = {};
    uint32_t elementCount = 0;
    CPtrArray<CStackLevel> levels; // level 0 first
};

// Runs copies of its own definition per channel group: per group a number of levels in series
// (the "stack-param" value, 1 without one), per level one element for the whole group or, for a
// channel stack, one per channel key. Level 0 is fed by reference from the stack's inputs; the
// last level's elements carry the stack's output links. Elements are added and removed one slot
// or one level at a time, on the audio thread, inside the update step.
class CAudioProcessStack : public CAudioProcessBase {
public:
    CAudioProcessStack() noexcept;
    ~CAudioProcessStack() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;

    const CAudioParamStorage* depthValues = nullptr;
    uint32_t depthChangeMask = 0;
    CPtrArray<CStackGroup> groups;
    CArray<CAudioProcessBase*> runList; // null-terminated; not owned
    CArray<CStackFeed> feeds;           // ends with an entry whose link is null

    // Main thread, on a stack linked into no graph yet: makes the element of the first group's
    // first level (the one a stack of one channel group takes first), with its children and
    // their modules for `channels` channels, for the stack's first update to take. A channel
    // stack's elements follow its channels: none.
    void premakeElement(int32_t channels);

private:
    void syncGroups();
    void syncPorts(CStackGroup& g);
    void syncPortEntry(CStackGroup& g, CAudioPort* port);
    void syncLevels(CStackGroup& g);
    void addUse(CStackGroup& g, uint32_t key);
    void removeUse(CStackGroup& g, uint32_t key);
    void rebuildFeeds();
    // Makes the element process of level l in group g; null when it could not be made.
    CAudioProcessBase* makeElement(const CStackGroup& g, uint32_t level, CStackElement* element);
    // Takes an element out of the routing before it is destroyed.
    void retireElement(CStackElement* element, bool lastLevel);
    bool isChannelStack() const noexcept;

    CAudioProcessBase* premadeElement = nullptr; // owned until taken
};

} // namespace zel
