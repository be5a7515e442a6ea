/*
 * Folds the pending copies of a user bank list into a running list, one copy per turn, working on
 * serialized banks. Each copy is split into the list it started from and the list it ended with,
 * and wholeListMerge combines both with the streams in result. The streams that come back are read
 * into fresh banks, which get identities from the copy's own list first and the running list
 * second. Those banks then become merged, and result is written again from them, so the next copy
 * builds on this one. The caller therefore has to pass merged and result describing the same list.
 */
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "UI/CUserBanks.h"
#include "support/CWholeListMerge.h"

namespace zel::test {

// The pending copies of a user bank list merged as the lists first merged them: one after
// another, each into the whole list (wholeListMerge), the list then read again into banks and
// given its identities anew, by name and place, at every copy. Its cost, beside the merge in
// place, for bench/PendingCopiesBench.cpp. merged and result are the banks and their streams.
inline void sequentialPendingMerge(CAppData& store, const CString& itemName, CPtrArray<CAudioPresetBank>& merged,
                                   std::vector<std::string>& result)
{
    struct CNameOrder {
        bool operator()(const CString& a, const CString& b) const { return CString::compare(a, b) < 0; }
    };
    using CIdentities = std::set<std::pair<uint64_t, uint64_t>>;
    // Counts how often a name has come up so far: the first "A" gets place 0, the second "A" place
    // 1. This keeps items of equal name apart, provided both lists are walked in order with a
    // fresh counter each.
    auto place = [](auto& places, const CString& name) { return places[name]++; };
    // Items without an identity take the one of the earlier list's item of their name and place.
    auto carry = [&](CPtrArray<CAudioPresetBank>& list, const CPtrArray<CAudioPresetBank>& earlier) {
        // Bank and preset identities share this one set, filled before anything is carried, so an
        // identity already present in the list is not handed out a second time.
        CIdentities used;
        for (const CAudioPresetBank* bank : list) {
            if (!bank->getIdentity().isNone())
                used.insert({bank->getIdentity().high, bank->getIdentity().low});
            for (const CAudioPreset* preset : bank->getPresets())
                if (!preset->getIdentity().isNone())
                    used.insert({preset->getIdentity().high, preset->getIdentity().low});
        }
        std::map<std::pair<CString, int32_t>, const CAudioPresetBank*, bool (*)(const std::pair<CString, int32_t>&,
                                                                                 const std::pair<CString, int32_t>&)>
            earlierBanks([](const std::pair<CString, int32_t>& a, const std::pair<CString, int32_t>& b) {
                const int c = CString::compare(a.first, b.first);
                return c != 0 ? c < 0 : a.second < b.second;
            });
        std::map<CString, int32_t, CNameOrder> seen;
        std::map<std::pair<uint64_t, uint64_t>, const CAudioPresetBank*> earlierById;
        for (const CAudioPresetBank* e : earlier) {
            earlierBanks[{e->getName(), place(seen, e->getName())}] = e;
            if (!e->getIdentity().isNone())
                earlierById[{e->getIdentity().high, e->getIdentity().low}] = e;
        }
        auto take = [&](auto* item, const auto* before) {
            if (!item->getIdentity().isNone() || before == nullptr || before->getIdentity().isNone())
                return;
            // The insert fails when the identity is already in use; the item then stays without
            // one instead of becoming a duplicate.
            if (used.insert({before->getIdentity().high, before->getIdentity().low}).second)
                item->setIdentity(before->getIdentity());
        };
        std::map<CString, int32_t, CNameOrder> bankPlaces;
        for (CAudioPresetBank* bank : list) {
            const auto found = earlierBanks.find({bank->getName(), place(bankPlaces, bank->getName())});
            take(bank, found != earlierBanks.end() ? found->second : nullptr);
            // Looked up after take, so a bank that has just received its identity finds its
            // earlier self too. Matching by identity here also lets a renamed bank pass identities
            // on to its presets.
            const auto before = earlierById.find({bank->getIdentity().high, bank->getIdentity().low});
            if (bank->getIdentity().isNone() || before == earlierById.end())
                continue;
            std::map<CString, int32_t, CNameOrder> presetSeen;
            // The comparator is a plain function pointer, so it must be handed over; a
            // default-constructed one would be null.
            std::map<std::pair<CString, int32_t>, const CAudioPreset*, decltype(earlierBanks.key_comp())> earlierPresets(
                earlierBanks.key_comp());
            for (const CAudioPreset* p : before->second->getPresets())
                earlierPresets[{p->getName(), place(presetSeen, p->getName())}] = p;
            std::map<CString, int32_t, CNameOrder> presetPlaces;
            for (CAudioPreset* preset : bank->getPresets()) {
                const auto p = earlierPresets.find({preset->getName(), place(presetPlaces, preset->getName())});
                take(preset, p != earlierPresets.end() ? p->second : nullptr);
            }
        }
    };
    auto banksOf = [](const std::vector<std::string>& streams, CPtrArray<CAudioPresetBank>& out) {
        CPtrArray<CAudioPresetBank> read;
        for (const std::string& stream : streams) {
            CMemoryReader reader(stream.data(), int32_t(stream.size()));
            if (CError* e = read.addNew()->read(&reader)) {
                releaseError(e);
                return false;
            }
        }
        // Replaced only once every stream has been read, so a failure leaves out untouched.
        out = std::move(read);
        return true;
    };
    std::vector<CAppDataPending> copies;
    store.readPending(itemName, CUserBanks::pendingContainerId, copies);
    for (const CAppDataPending& copy : copies) {
        const int64_t total = copy.data.getSize();
        const uint32_t baseSize = total >= 4 ? loadU32(copy.data.getData()) : 0;
        // The data is a 4-byte base size, the base list, then the copy's own list. With 100 bytes
        // and a base size of 40, the base takes bytes 4 to 43 and the remaining 56 are the copy's
        // own. The check keeps that remainder from going negative.
        if (total < 4 || int64_t(baseSize) > total - 4)
            continue;
        CByteArray baseBytes, ourBytes;
        baseBytes.assign(copy.data.getData() + 4, int32_t(baseSize));
        ourBytes.assign(copy.data.getData() + 4 + baseSize, int32_t(total - 4 - baseSize));
        CPtrArray<CAudioPresetBank> copyBase, copyOurs, next;
        std::vector<std::string> baseStreams, ourStreams;
        bool damaged = false;
        CError* e = CUserBanks::readList(baseBytes, copyBase, &damaged);
        if (e == nullptr)
            e = CUserBanks::readList(ourBytes, copyOurs, &damaged);
        if (e != nullptr) {
            releaseError(e);
            continue;
        }
        if (!CUserBanks::bankStreams(copyBase, baseStreams) || !CUserBanks::bankStreams(copyOurs, ourStreams))
            continue;
        if (!banksOf(wholeListMerge(baseStreams, ourStreams, result, &CUserBanks::combineBanks), next))
            continue;
        // The order decides who wins: carry fills only items still without an identity, so the
        // running list supplies just what the copy's own list could not.
        carry(next, copyOurs);
        carry(next, merged);
        CUserBanks::giveIdentities(next, nullptr);
        merged = std::move(next);
        CUserBanks::bankStreams(merged, result);
    }
}

} // namespace zel::test
