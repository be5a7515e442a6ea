#include "UI/CUserBanks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Audio/CAudioPreset.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CListMerge.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/CFileStamp.h"

namespace zel {

namespace {

// The smallest bank stream: an empty name and a preset count.
constexpr int64_t kMinBankBytes = 8;

} // namespace

void CUserBanks::setItem(bool isGlobal, const CString& name)
{
    global = isGlobal;
    itemName = name;
    storedItemUnreadable = false;
}

CAppData* CUserBanks::getStore() const
{
    if (itemName.isEmpty())
        return nullptr;
    return global ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
}

CError* CUserBanks::readList(const CByteArray& bytes, CPtrArray<CAudioPresetBank>& out, bool* damagedIdentity)
{
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    uint8_t countBytes[4];
    if (CError* e = reader.read(countBytes, 4))
        return ZEL_PASS_ERROR(e);
    const uint32_t count = loadU32(countBytes);
    const int64_t left = int64_t(bytes.getSize()) - 4;
    if (int64_t(count) > left / kMinBankBytes)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CUserBanks_readList_BadCount Bank count %1 does not fit %2 bytes.",
                             CString::fromInt64(count), CString::fromInt64(left));
    CPtrArray<CAudioPresetBank> read;
    for (uint32_t i = 0; i < count; ++i) {
        if (CError* e = read.addNew()->read(&reader, damagedIdentity))
            return ZEL_PASS_ERROR(e);
    }
    int64_t position = 0;
    reader.getPosition(&position);
    if (position != bytes.getSize())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CUserBanks_readList_Trailing %1 bytes follow the last bank.",
                             CString::fromInt64(bytes.getSize() - position));
    out = std::move(read);
    return nullptr;
}

CError* CUserBanks::writeList(const CPtrArray<CAudioPresetBank>& list, CByteArray& bytes)
{
    CWriteSeqBuffer buffer;
    uint8_t count[4];
    storeU32(count, uint32_t(list.getCount()));
    if (CError* e = buffer.write(count, 4))
        return ZEL_PASS_ERROR(e);
    for (const CAudioPresetBank* bank : list) {
        // A count that disagrees with the banks that follow would lose every bank after it.
        if (CError* e = bank->write(&buffer))
            return ZEL_ADD_ERROR(e, bank->getName(), CString::emptyString);
    }
    buffer.copyTo(bytes);
    return nullptr;
}

namespace {

struct NameOrder {
    bool operator()(const CString& a, const CString& b) const { return CString::compare(a, b) < 0; }
};

// The items of a list by name and place among the items of that name before them.
template <class T>
class NamePlaces {
public:
    explicit NamePlaces(const CPtrArray<T>& list)
    {
        std::map<CString, int32_t, NameOrder> seen;
        for (T* item : list)
            items[{item->getName(), seen[item->getName()]++}] = item;
    }
    T* find(const CString& name, int32_t place) const
    {
        auto it = items.find({name, place});
        return it != items.end() ? it->second : nullptr;
    }

private:
    struct KeyOrder {
        bool operator()(const std::pair<CString, int32_t>& a, const std::pair<CString, int32_t>& b) const
        {
            const int c = CString::compare(a.first, b.first);
            return c != 0 ? c < 0 : a.second < b.second;
        }
    };
    std::map<std::pair<CString, int32_t>, T*, KeyOrder> items;
};

using IdentitySet = std::set<std::pair<uint64_t, uint64_t>>;

void noteStored(IdentitySet& used, const CAudioItemIdentity& id)
{
    if (!id.isNone())
        used.insert({id.high, id.low});
}

// An item the stored bytes give no identity takes the one of the item it was known as before.
template <class T>
void takeEarlier(T* item, const T* earlier, IdentitySet& used)
{
    if (!item->getIdentity().isNone() || earlier == nullptr || earlier->getIdentity().isNone())
        return;
    if (used.insert({earlier->getIdentity().high, earlier->getIdentity().low}).second)
        item->setIdentity(earlier->getIdentity());
}

} // namespace

void CUserBanks::copyList(const CPtrArray<CAudioPresetBank>& from, CPtrArray<CAudioPresetBank>& to)
{
    CPtrArray<CAudioPresetBank> copy;
    for (const CAudioPresetBank* bank : from) {
        CAudioPresetBank* c = copy.addNew();
        c->setName(bank->getName());
        c->setIdentity(bank->getIdentity());
        c->assign(bank->getPresets());
    }
    to = std::move(copy);
}

void CUserBanks::carryIdentities(CPtrArray<CAudioPresetBank>& list, const CPtrArray<CAudioPresetBank>& earlier, bool emptyOnly)
{
    IdentitySet used;
    for (const CAudioPresetBank* bank : list) {
        noteStored(used, bank->getIdentity());
        for (const CAudioPreset* preset : bank->getPresets())
            noteStored(used, preset->getIdentity());
    }
    const NamePlaces<CAudioPresetBank> earlierBanks(earlier);
    std::map<std::pair<uint64_t, uint64_t>, const CAudioPresetBank*> earlierById;
    for (const CAudioPresetBank* e : earlier)
        if (!e->getIdentity().isNone())
            earlierById[{e->getIdentity().high, e->getIdentity().low}] = e;
    std::map<CString, int32_t, NameOrder> bankPlaces;
    for (CAudioPresetBank* bank : list) {
        const int32_t place = bankPlaces[bank->getName()]++;
        if (emptyOnly && bank->getPresetCount() > 0)
            continue;
        if (bank->getIdentity().isNone())
            takeEarlier(bank, static_cast<const CAudioPresetBank*>(earlierBanks.find(bank->getName(), place)), used);
        auto before = earlierById.find({bank->getIdentity().high, bank->getIdentity().low});
        if (bank->getIdentity().isNone() || before == earlierById.end())
            continue;
        const NamePlaces<CAudioPreset> earlierPresets(before->second->getPresets());
        std::map<CString, int32_t, NameOrder> presetPlaces;
        for (CAudioPreset* preset : bank->getPresets()) {
            const int32_t at = presetPlaces[preset->getName()]++;
            if (preset->getIdentity().isNone())
                takeEarlier(preset, static_cast<const CAudioPreset*>(earlierPresets.find(preset->getName(), at)), used);
        }
    }
}

void CUserBanks::giveIdentities(CPtrArray<CAudioPresetBank>& list, const CByteArray* stored)
{
    std::set<std::pair<uint64_t, uint64_t>> taken;
    // The stored bytes are hashed once, when the first item needs them.
    uint8_t digest[16];
    bool digested = false;
    auto give = [&](const CAudioItemIdentity& now, uint64_t place) {
        if (!now.isNone() && taken.insert({now.high, now.low}).second)
            return now;
        if (stored != nullptr && !digested) {
            CAudioItemIdentity::derived(stored->getData(), stored->getSize(), 0, 0).store(digest);
            digested = true;
        }
        for (uint64_t attempt = 0;; ++attempt) {
            const CAudioItemIdentity id =
                stored != nullptr ? CAudioItemIdentity::derived(digest, 16, place, now.high ^ (now.low + attempt))
                                  : CAudioItemIdentity::random();
            if (taken.insert({id.high, id.low}).second)
                return id;
        }
    };
    for (int32_t k = 0; k < list.getCount(); ++k) {
        CAudioPresetBank* bank = list[k];
        bank->setIdentity(give(bank->getIdentity(), uint64_t(k) << 32));
        for (int32_t p = 0; p < bank->getPresetCount(); ++p)
            bank->getPreset(p)->setIdentity(give(bank->getPreset(p)->getIdentity(), uint64_t(k) << 32 | uint64_t(p + 1)));
    }
}

int32_t CUserBanks::findBank(const CAudioItemIdentity& id) const noexcept
{
    for (int32_t k = 0; k < banks.getCount(); ++k)
        if (banks[k]->getIdentity() == id)
            return k;
    return -1;
}

bool CUserBanks::bankStreams(const CPtrArray<CAudioPresetBank>& list, std::vector<std::string>& out)
{
    out.clear();
    for (const CAudioPresetBank* bank : list) {
        CWriteSeqBuffer buffer;
        if (CError* e = bank->write(&buffer)) {
            releaseError(e);
            return false;
        }
        CByteArray bytes;
        buffer.copyTo(bytes);
        out.emplace_back(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
    }
    return true;
}

bool CUserBanks::banksOf(const std::vector<std::string>& streams, CPtrArray<CAudioPresetBank>& out)
{
    CPtrArray<CAudioPresetBank> read;
    for (const std::string& stream : streams) {
        CMemoryReader reader(stream.data(), int32_t(stream.size()));
        if (CError* e = read.addNew()->read(&reader)) {
            releaseError(e);
            return false;
        }
    }
    out = std::move(read);
    return true;
}

bool CUserBanks::combineBanks(const std::string& base, const std::string& ours, const std::string& theirs,
                              std::string& merged)
{
    CPtrArray<CAudioPresetBank> three;
    if (!banksOf({base, ours, theirs}, three))
        return false;
    // Each preset by its stream: name and entries.
    std::vector<std::string> presets[3];
    for (int i = 0; i < 3; ++i) {
        for (const CAudioPreset* preset : three[i]->getPresets()) {
            CWriteSeqBuffer buffer;
            if (CError* e = preset->write(&buffer)) {
                releaseError(e);
                return false;
            }
            CByteArray bytes;
            buffer.copyTo(bytes);
            presets[i].emplace_back(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
        }
    }
    CAudioPresetBank result;
    const bool renamed = CString::compare(three[1]->getName(), three[0]->getName()) != 0;
    result.setName(renamed ? three[1]->getName() : three[2]->getName());
    result.setIdentity(three[1]->getIdentity().isNone() ? three[2]->getIdentity() : three[1]->getIdentity());
    for (const std::string& stream : CListMerge::merge(presets[0], presets[1], presets[2])) {
        CMemoryReader reader(stream.data(), int32_t(stream.size()));
        if (CError* e = result.addPreset()->read(&reader)) {
            releaseError(e);
            return false;
        }
    }
    CWriteSeqBuffer buffer;
    if (CError* e = result.write(&buffer)) {
        releaseError(e);
        return false;
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    merged.assign(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
    return true;
}

bool CUserBanks::hasUnsavedEdits() const
{
    std::vector<std::string> current;
    return !bankStreams(banks, current) || current != base;
}

CError* CUserBanks::tooLargeError(const CString& itemName, int64_t bytes)
{
    return ZEL_ADD_ERROR(nullptr, itemName,
                         "@zelstr_CUserBanks_save_TooLarge The user banks would take %1 MB, more than the %2 MB that can be stored; nothing was stored. Delete banks or presets to make room.",
                         CAppData::megabytes(bytes), CString::fromInt(CAppData::kMaxItemBytes >> 20));
}

CError* CUserBanks::keepPending(CString* pendingFile)
{
    giveIdentities(banks, nullptr);
    CAppData* store = getStore();
    if (store == nullptr)
        return nullptr;
    // Edits refused for their size would be refused again by every save that took the copy.
    if (refusedSize > 0)
        return tooLargeError(itemName, refusedSize);
    CByteArray baseList, ours;
    if (CError* e = writeList(baseBanks, baseList))
        return ZEL_ADD_ERROR(e, itemName, CString::emptyString);
    if (CError* e = writeList(banks, ours))
        return ZEL_ADD_ERROR(e, itemName, CString::emptyString);
    CWriteSeqBuffer buffer;
    uint8_t size[4];
    storeU32(size, uint32_t(baseList.getSize()));
    CError* e = buffer.write(size, 4);
    if (e == nullptr)
        e = buffer.write(baseList.getData(), baseList.getSize());
    if (e == nullptr)
        e = buffer.write(ours.getData(), ours.getSize());
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, itemName, CString::emptyString);
    CByteArray bytes;
    buffer.copyTo(bytes);
    CString file;
    if (CError* failed = store->savePending(itemName, bytes, pendingContainerId, &file))
        return ZEL_ADD_ERROR(failed, itemName, CString::emptyString);
    if (pendingFile != nullptr)
        *pendingFile = file;
    // The edits are the copy's now: the banks hold none that a save of this window must store,
    // and they show what the copy waits to store, as every list does.
    bankStreams(banks, base);
    copyList(banks, baseBanks);
    pendingSeen.push_back(file);
    return nullptr;
}

bool CUserBanks::havePendingCopiesChanged() const
{
    CAppData* store = getStore();
    return store != nullptr && store->pendingCopies(itemName) != pendingSeen;
}

bool CUserBanks::hasPendingCopies() const
{
    CAppData* store = getStore();
    return store != nullptr && store->hasPending(itemName);
}

namespace {

// A bank out of the arrays, deleted as they delete theirs.
struct CBankDelete {
    void operator()(CAudioPresetBank* bank) const noexcept { COwnedItem<CAudioPresetBank>::destroy(bank); }
};
using COwnedBank = std::unique_ptr<CAudioPresetBank, CBankDelete>;

// Which item of a list holds each identity, and where in it: the bank's own (slot -1) or its
// preset's (slot p). No two hold one.
class CIdentityHolders {
public:
    struct CHolder {
        int32_t item;
        int32_t slot;
    };
    void hold(const CAudioPresetBank& bank, int32_t item)
    {
        holdOne(bank.getIdentity(), {item, -1});
        for (int32_t p = 0; p < bank.getPresetCount(); ++p)
            holdOne(bank.getPreset(p)->getIdentity(), {item, p});
    }
    void letGo(const CAudioPresetBank& bank)
    {
        letGoOne(bank.getIdentity());
        for (const CAudioPreset* preset : bank.getPresets())
            letGoOne(preset->getIdentity());
    }
    const CHolder* holderOf(const CAudioItemIdentity& id) const
    {
        const auto found = holders.find({id.high, id.low});
        return found != holders.end() ? &found->second : nullptr;
    }
    void holdOne(const CAudioItemIdentity& id, CHolder holder)
    {
        if (!id.isNone())
            holders[{id.high, id.low}] = holder;
    }
    void letGoOne(const CAudioItemIdentity& id) { holders.erase({id.high, id.low}); }

private:
    std::map<std::pair<uint64_t, uint64_t>, CHolder> holders;
};

} // namespace

void CUserBanks::applyPending(CAppData& store, const CString& itemName, CPtrArray<CAudioPresetBank>& merged,
                              std::vector<std::string>& result, bool take, std::vector<CString>& setAside)
{
    std::vector<CAppDataPending> copies;
    std::vector<CString> unread;
    store.readPending(itemName, pendingContainerId, copies, &unread);
    if (!copies.empty()) {
        // The copies are merged into the list one after another, in place, and beside each of its
        // items is kept the bank it reads as, with the identities the lists give it: a copy costs
        // what it holds and what it changes, never the whole list again.
        CListMerge::CMergedList list(result);
        std::unordered_map<int32_t, COwnedBank> bankOf;
        CIdentityHolders held;
        {
            std::vector<CAudioPresetBank*> inOrder;
            while (merged.getCount() > 0)
                inOrder.push_back(merged.detachAt(merged.getCount() - 1));
            std::reverse(inOrder.begin(), inOrder.end());
            int32_t item = list.first();
            for (CAudioPresetBank* bank : inOrder) {
                held.hold(*bank, item);
                bankOf[item].reset(bank);
                item = list.next(item);
            }
        }
        for (const CAppDataPending& copy : copies) {
            const int64_t total = copy.data.getSize();
            const uint32_t baseSize = total >= 4 ? loadU32(copy.data.getData()) : 0;
            CPtrArray<CAudioPresetBank> copyBase, copyOurs;
            std::vector<std::string> baseStreams, ourStreams;
            bool readable = total >= 4 && int64_t(baseSize) <= total - 4;
            if (readable) {
                CByteArray baseBytes, ourBytes;
                baseBytes.assign(copy.data.getData() + 4, int32_t(baseSize));
                ourBytes.assign(copy.data.getData() + 4 + baseSize, int32_t(total - 4 - baseSize));
                bool damaged = false;
                CError* e = readList(baseBytes, copyBase, &damaged);
                if (e == nullptr)
                    e = readList(ourBytes, copyOurs, &damaged);
                if (e != nullptr) {
                    releaseError(e);
                    readable = false;
                }
            }
            if (!readable || !bankStreams(copyBase, baseStreams) || !bankStreams(copyOurs, ourStreams)) {
                // A copy that does not read is kept as it is, aside: never stored, never lost.
                CString aside;
                if (take && store.keepAside(copy.file, CString(unreadableSuffix), aside))
                    unread.push_back(aside);
                continue;
            }
            std::vector<CListMerge::CMergedList::CChange> changes;
            list.apply(baseStreams, ourStreams, &CUserBanks::combineBanks, &changes);
            using Kind = CListMerge::CMergedList::CChange::Kind;
            // Items gone first: one that moved takes its identity along to where it went.
            for (const auto& change : changes) {
                if (change.kind == Kind::inserted)
                    continue;
                held.letGo(*bankOf[change.item]);
                if (change.kind == Kind::removed)
                    bankOf.erase(change.item);
            }
            // What the copy brings without an identity gets one the copy's bytes give, the same in
            // every reader of the same copies; of two items that hold one, the first in the list
            // keeps it, as when identities are given to a whole list (giveIdentities).
            uint8_t digest[16];
            CAudioItemIdentity::derived(copy.data.getData(), copy.data.getSize(), 0, 0).store(digest);
            uint64_t place = 0;
            std::set<int32_t> rewritten;
            for (const auto& change : changes) {
                if (change.kind == Kind::removed)
                    continue;
                CPtrArray<CAudioPresetBank> one;
                if (change.ours >= 0) {
                    CAudioPresetBank* bank = one.addNew();
                    const CAudioPresetBank& from = *copyOurs[change.ours];
                    bank->setName(from.getName());
                    bank->setIdentity(from.getIdentity());
                    bank->assign(from.getPresets());
                } else if (!banksOf({list.at(change.item)}, one)) {
                    // A combination reads as the bank it was written from; were it not to, the item
                    // would stay as it was.
                    std::vector<std::string> was;
                    CPtrArray<CAudioPresetBank> earlier;
                    earlier.adopt(bankOf[change.item].release());
                    bankStreams(earlier, was);
                    list.set(change.item, std::move(was[0]));
                    held.hold(*earlier[0], change.item);
                    bankOf[change.item].reset(earlier.detachAt(0));
                    continue;
                }
                CAudioPresetBank* bank = one[0];
                // An item changed in place is the item it was.
                if (change.kind == Kind::replaced) {
                    CPtrArray<CAudioPresetBank> earlier;
                    earlier.adopt(bankOf[change.item].release());
                    if (bank->getIdentity().isNone())
                        bank->setIdentity(earlier[0]->getIdentity());
                    carryIdentities(one, earlier);
                }
                std::set<std::pair<uint64_t, uint64_t>> inBank;
                auto fresh = [&] {
                    for (uint64_t attempt = 0;; ++attempt) {
                        const CAudioItemIdentity id = CAudioItemIdentity::derived(digest, 16, place, attempt);
                        if (held.holderOf(id) == nullptr && inBank.count({id.high, id.low}) == 0) {
                            ++place;
                            return id;
                        }
                    }
                };
                bool given = false;
                auto own = [&](CAudioItemIdentity id, int32_t slot) {
                    if (id.isNone() || inBank.count({id.high, id.low}) > 0) {
                        id = fresh();
                        given = true;
                    } else if (const CIdentityHolders::CHolder* holder = held.holderOf(id)) {
                        if (list.comesBefore(holder->item, change.item)) {
                            id = fresh();
                            given = true;
                        } else {
                            // The later holder takes another.
                            CAudioPresetBank& other = *bankOf[holder->item];
                            const CAudioItemIdentity anew = fresh();
                            const CIdentityHolders::CHolder moved = *holder;
                            if (moved.slot < 0)
                                other.setIdentity(anew);
                            else
                                other.getPreset(moved.slot)->setIdentity(anew);
                            held.letGoOne(id);
                            held.holdOne(anew, moved);
                            rewritten.insert(moved.item);
                        }
                    }
                    inBank.insert({id.high, id.low});
                    held.holdOne(id, {change.item, slot});
                    return id;
                };
                bank->setIdentity(own(bank->getIdentity(), -1));
                for (int32_t p = 0; p < bank->getPresetCount(); ++p)
                    bank->getPreset(p)->setIdentity(own(bank->getPreset(p)->getIdentity(), p));
                if (given)
                    rewritten.insert(change.item);
                bankOf[change.item].reset(one.detachAt(0));
            }
            // The streams of items whose identities changed hold the new ones.
            for (const int32_t item : rewritten) {
                CPtrArray<CAudioPresetBank> one;
                one.adopt(bankOf[item].release());
                std::vector<std::string> stream;
                bankStreams(one, stream);
                list.set(item, std::move(stream[0]));
                bankOf[item].reset(one.detachAt(0));
            }
            if (take)
                store.takePending(copy.file);
        }
        result.clear();
        for (int32_t item = list.first(); item >= 0; item = list.next(item)) {
            result.push_back(list.at(item));
            merged.adopt(bankOf[item].release());
        }
    }
    for (const CString& name : unread)
        setAside.push_back(CString::concat(store.getPrimaryFolder(), name));
}

CError* CUserBanks::pendingAsideNotice(const CString& itemName, const std::vector<CString>& paths)
{
    CError* notice = nullptr;
    for (const CString& path : paths)
        notice = ZEL_ADD_ERROR(notice, itemName,
                               "@zelstr_CUserBanks_pending_SetAside Edits of the user banks kept while the settings lock "
                               "was held could not be read; they were kept as '%1'.",
                               path);
    return notice;
}

namespace {

// The list the last reader made of a stored item and its pending copies: readers of the same
// item and copies take it instead of merging every copy again.
struct ShownList {
    std::mutex lock;
    const CAppData* store = nullptr;
    CString folder;
    CString itemName;
    std::string stored;
    std::vector<std::pair<CString, CFileStamp>> copies;
    CPtrArray<CAudioPresetBank> banks;
    bool valid = false;

    bool matches(const CAppData* s, const CString& f, const CString& name, const std::string& bytes,
                 const std::vector<std::pair<CString, CFileStamp>>& now) const
    {
        if (!valid || s != store || f != folder || name != itemName || bytes != stored || now.size() != copies.size())
            return false;
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i].first != copies[i].first || !(now[i].second == copies[i].second))
                return false;
        return true;
    }
};

ShownList& shownList()
{
    static ShownList list;
    return list;
}

} // namespace

CError* CUserBanks::readStored(CAppData& store, const CString& itemName, bool fresh,
                               CPtrArray<CAudioPresetBank>& read, bool& stored)
{
    read.clear();
    CByteArray bytes;
    store.loadData(itemName, bytes, CAudioPresetBank::listContainerId, fresh);
    stored = bytes.getSize() > 0;
    if (stored) {
        bool damaged = false;
        if (CError* e = readList(bytes, read, &damaged)) {
            read.clear();
            return e;
        }
        // Items stored without an identity get the one every window derives from the same bytes.
        giveIdentities(read, &bytes);
    }
    // Edits that wait for the lock are shown as they will be stored.
    const std::vector<std::pair<CString, CFileStamp>> copies = store.pendingStamps(itemName);
    std::vector<std::string> streams;
    if (copies.empty() || !bankStreams(read, streams))
        return nullptr;
    const CString folder = store.getPrimaryFolder();
    const std::string storedBytes(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
    ShownList& shown = shownList();
    {
        std::lock_guard<std::mutex> guard(shown.lock);
        if (shown.matches(&store, folder, itemName, storedBytes, copies)) {
            copyList(shown.banks, read);
            stored = stored || read.getCount() > 0;
            return nullptr;
        }
    }
    std::vector<CString> setAside;
    applyPending(store, itemName, read, streams, false, setAside);
    stored = stored || read.getCount() > 0;
    if (CError* notice = pendingAsideNotice(itemName, setAside))
        printErrorsAndRelease(notice);
    // Known by the copies as they were before they were read: one that came meanwhile makes the
    // next reader merge again.
    std::lock_guard<std::mutex> guard(shown.lock);
    shown.store = &store;
    shown.folder = folder;
    shown.itemName = itemName;
    shown.stored = storedBytes;
    shown.copies = copies;
    copyList(read, shown.banks);
    shown.valid = true;
    return nullptr;
}

CError* CUserBanks::load(bool reload)
{
    CAppData* store = getStore();
    if (store == nullptr)
        return nullptr;
    CByteArray bytes;
    bool unreadable = false;
    store->loadData(itemName, bytes, CAudioPresetBank::listContainerId, reload, unreadable);
    // Looked at once whatever the outcome: the same copies are no reason to read again.
    const std::vector<CString> waiting = store->pendingCopies(itemName);
    pendingSeen = waiting;
    if (unreadable) {
        // A file that does not read is damaged, not absent: it must survive the next save, and
        // what the process cached before is no longer what the user has.
        storedItemUnreadable = true;
        return ZEL_ADD_ERROR(nullptr, itemName, "@zelstr_CUserBanks_load_Unreadable The stored user banks cannot be read.");
    }
    if (bytes.getSize() == 0 && waiting.empty())
        return nullptr;
    CPtrArray<CAudioPresetBank> read;
    std::vector<std::string> stored;
    bool damaged = false;
    if (bytes.getSize() > 0) {
        if (CError* e = readList(bytes, read, &damaged)) {
            storedItemUnreadable = true;
            return ZEL_ADD_ERROR(e, itemName, CString::emptyString);
        }
        carryIdentities(read, storedBanks, true);
        giveIdentities(read, &bytes);
    }
    CPtrArray<CAudioPresetBank> storedRead;
    copyList(read, storedRead);
    storedItemUnreadable = false;
    storedItemDamaged = damaged;
    std::vector<std::string> current, item;
    if (!bankStreams(read, stored) || !bankStreams(banks, current))
        return ZEL_ADD_ERROR(nullptr, itemName, "@zelstr_CUserBanks_load_Unreadable The stored user banks cannot be read.");
    item = stored;
    // Edits that wait for the settings lock are shown, and edited, as they will be stored.
    if (!waiting.empty()) {
        std::vector<CString> setAside;
        applyPending(*store, itemName, read, stored, false, setAside);
        if (CError* notice = pendingAsideNotice(itemName, setAside))
            printErrorsAndRelease(notice);
    }
    CPtrArray<CAudioPresetBank> readCopy;
    copyList(read, readCopy);
    if (current == base) {
        takeBanks(read);
    } else {
        // Edits no save has stored yet stay, on top of what is stored now.
        CPtrArray<CAudioPresetBank> merged;
        if (banksOf(CListMerge::merge(base, current, stored, &CUserBanks::combineBanks), merged)) {
            carryIdentities(merged, banks);
            carryIdentities(merged, readCopy);
            giveIdentities(merged, nullptr);
            takeBanks(merged);
        }
    }
    base = std::move(stored);
    baseBanks = std::move(readCopy);
    storedBase = std::move(item);
    storedBanks = std::move(storedRead);
    return nullptr;
}

CError* CUserBanks::save(uint64_t sender, const CLockPatience* patience)
{
    // Items made since the last store get theirs now: what is stored always has them.
    giveIdentities(banks, nullptr);
    CAppData* store = getStore();
    if (store == nullptr)
        return nullptr;
    std::vector<std::string> ours;
    if (!bankStreams(banks, ours)) {
        // The bank that does not serialise, named.
        CByteArray bytes;
        CError* e = writeList(banks, bytes);
        return ZEL_ADD_ERROR(e, itemName, CString::emptyString);
    }
    // Refused for their size, the same edits beside the same stored banks and copies are refused
    // again at once: a window tries its failed store every second, and reading and merging tens of
    // megabytes each time would leave it no time for the user.
    uint64_t edits = 0;
    for (const std::string& stream : ours)
        edits = edits * 1099511628211ull ^ std::hash<std::string_view>()(stream);
    if (refusedSize > 0 && edits == refusedEdits && !store->hasItemChanged(itemName)
        && store->pendingStamps(itemName) == refusedBeside)
        return tooLargeError(itemName, refusedSize);
    refusedSize = 0;
    std::vector<std::string> result;
    CPtrArray<CAudioPresetBank> merged;
    CString aside;
    // Runs with the item's folder locked, on what is stored this moment.
    auto change = [&](CByteArray& bytes, bool unreadable) -> CError* {
        CPtrArray<CAudioPresetBank> stored;
        std::vector<std::string> theirs;
        bool readable = !unreadable && bytes.getSize() > 0;
        bool damaged = false;
        if (readable) {
            if (CError* e = readList(bytes, stored, &damaged)) {
                releaseError(e);
                readable = false;
                unreadable = true;
            } else {
                carryIdentities(stored, storedBanks, true);
                giveIdentities(stored, &bytes);
            }
        }
        setAsideDamaged = damaged && !unreadable;
        const bool setAside = (unreadable || damaged) && store->hasItemFile(itemName);
        // Nothing readable stored: nobody else's edits to keep, the banks go as they were read.
        if (!readable || !bankStreams(stored, theirs)) {
            theirs = storedBase;
            banksOf(theirs, stored);
        }
        // Edits of windows that closed while the lock was held are stored as the lists showed
        // them: this window's edits go on top, as on top of any other window's.
        applyPending(*store, itemName, stored, theirs, true, pendingSetAside);
        result = CListMerge::merge(base, ours, theirs, &CUserBanks::combineBanks);
        if (!banksOf(result, merged))
            return ZEL_ADD_ERROR(nullptr, itemName, "@zelstr_CUserBanks_load_Unreadable The stored user banks cannot be read.");
        // An item both sides changed stays twice when the two cannot be combined: ours becomes
        // an item of its own.
        carryIdentities(merged, banks);
        carryIdentities(merged, stored);
        giveIdentities(merged, nullptr);
        bankStreams(merged, result);
        if (CError* e = writeList(merged, bytes))
            return e;
        // What no read would take is not stored, and what is stored stays as it was.
        if (bytes.getSize() > CAppData::kMaxItemBytes) {
            refusedSize = bytes.getSize();
            refusedEdits = edits;
            refusedBeside = store->pendingStamps(itemName);
            return tooLargeError(itemName, refusedSize);
        }
        // The file as it was goes aside byte for byte before the banks are stored whole again.
        if (setAside && !store->keepAside(itemName, CString(unreadableSuffix), aside))
            return ZEL_ADD_ERROR(nullptr, itemName,
                                 "@zelstr_CUserBanks_save_KeepAside The unreadable user banks could not be kept aside; nothing was saved.");
        return nullptr;
    };
    if (CError* e = store->updateData(itemName, CAudioPresetBank::listContainerId, sender, change, patience))
        return ZEL_ADD_ERROR(e, itemName, CString::emptyString);
    storedItemUnreadable = false;
    storedItemDamaged = false;
    if (!aside.isEmpty())
        setAsidePath = CString::concat(store->getPrimaryFolder(), aside);
    copyList(merged, baseBanks);
    copyList(merged, storedBanks);
    takeBanks(merged);
    base = std::move(result);
    storedBase = base;
    pendingSeen.clear();
    return nullptr;
}

void CUserBanks::takeBanks(CPtrArray<CAudioPresetBank>& next)
{
    std::vector<std::string> before;
    std::vector<std::string> after;
    bankStreams(banks, before);
    bankStreams(next, after);
    moved = CListMerge::match(before, after);
    banks = std::move(next);
}

CError* CUserBanks::takeSetAsideNotice()
{
    CError* copies = pendingAsideNotice(itemName, pendingSetAside);
    pendingSetAside.clear();
    if (setAsidePath.isEmpty())
        return copies;
    CError* notice = setAsideDamaged
                         ? ZEL_ADD_ERROR(copies, itemName,
                                         "@zelstr_CUserBanks_save_SetAsideDamaged An identity stored in the user banks was damaged: "
                                         "every bank and preset is kept, that one with a new identity, and the file as it was is "
                                         "kept as '%1'.",
                                         setAsidePath)
                         : ZEL_ADD_ERROR(copies, itemName,
                                         "@zelstr_CUserBanks_save_SetAside The stored user banks could not be read; they were kept as '%1'.",
                                         setAsidePath);
    setAsidePath = CString();
    return notice;
}

CAudioPresetBank* CUserBanks::insertBank(int32_t k)
{
    if (k < 0)
        k = 0;
    if (k >= banks.getCount())
        return banks.addNew();
    CPtrArray<CAudioPresetBank> reordered;
    while (banks.getCount() > 0)
        reordered.adopt(banks.detachAt(0));
    for (int32_t i = 0; i < reordered.getCount(); ++i) {
        if (i == k)
            banks.addNew();
        banks.adopt(reordered[i]);
    }
    // The banks moved back; only the empty husk of the temporary list is left.
    while (reordered.getCount() > 0)
        reordered.detachAt(reordered.getCount() - 1);
    return banks[k];
}

int32_t CUserBanks::addBank(int32_t selected, bool insert, const CString& name)
{
    int32_t paragraph = banks.getCount() + 2;
    if (insert)
        paragraph = selected < 3 ? 2 : (selected > banks.getCount() + 2 ? banks.getCount() + 2 : selected);
    insertBank(paragraph - 2)->setName(name);
    return paragraph;
}

bool CUserBanks::deleteBank(int32_t paragraph)
{
    if (getBank(paragraph - 2) == nullptr)
        return false;
    banks.removeAt(paragraph - 2);
    return true;
}

bool CUserBanks::renameBank(int32_t paragraph, const CString& name)
{
    CAudioPresetBank* bank = getBank(paragraph - 2);
    if (bank == nullptr)
        return false;
    bank->setName(name);
    return true;
}

bool CUserBanks::sortBank(int32_t paragraph)
{
    CAudioPresetBank* bank = getBank(paragraph - 2);
    if (bank == nullptr)
        return false;
    CAudioPresetBank sorted;
    bank->sortPresets(sorted);
    bank->setName(sorted.getName());
    bank->assign(sorted.getPresets());
    return true;
}

} // namespace zel
