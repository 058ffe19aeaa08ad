#include "engine/SetStore.h"

#include <chrono>
#include <map>
#include <thread>

namespace
{
// Decoded sets of the whole process by file key; an entry lives as long as
// some store holds its set.
struct SharedSets
{
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<const DecodedSet>> byKey;

    std::shared_ptr<const DecodedSet> find (const std::string& key)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = byKey.find (key);
        return found != byKey.end() ? found->second.lock() : nullptr;
    }

    std::shared_ptr<const DecodedSet> add (const std::string& key, DecodedSet&& decoded)
    {
        std::shared_ptr<const DecodedSet> set = std::make_shared<DecodedSet> (std::move (decoded));
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto entry = byKey.begin(); entry != byKey.end();)
            entry = entry->second.expired() ? byKey.erase (entry) : std::next (entry);
        byKey[key] = set;
        return set;
    }
};

SharedSets& sharedSets()
{
    static SharedSets sets;
    return sets;
}

std::string pathInFolder (const std::string& folder, const std::string& fileName)
{
    if (fileName.front() == '/' || folder.empty())
        return fileName;
    return folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
}
} // namespace

void SetStore::load (const std::string& folder, const std::string& fileName, Slot slot)
{
    const std::lock_guard<std::mutex> lock (loaderMutex);
    loadLocked (folder, fileName, slot);
    if (changed)
    {
        changed = false;
        publishLocked();
    }
}

void SetStore::forgetLoadedNames()
{
    const std::lock_guard<std::mutex> lock (loaderMutex);
    namesForgotten = true;
}

void SetStore::loadLocked (const std::string& folder, const std::string& fileName, Slot slot)
{
    // A set of kind withTines names the tine set last, so its own name is not
    // what was loaded last: the main set's name says it is held.
    if (! namesForgotten && (fileName == loadedSetName || (slot == Slot::main && fileName == mainSetName)))
        return;
    namesForgotten = false;
    loadedSetName = fileName;
    if (slot == Slot::main)
        mainSetName = fileName;
    changed = true; // every voice stops when the audio thread takes the new sets

    std::shared_ptr<const DecodedSet>& held = slot == Slot::main ? mainSet : tineSet;
    short& zoneCount = slot == Slot::main ? loaded.tableSize : loaded.tineTableSize;
    const short*& samples = slot == Slot::main ? loaded.samples : loaded.tineSamples;
    const tableDataType*& table = slot == Slot::main ? loaded.table : loaded.tineTable;

    // A running block may still read the old buffers: they are released once
    // the audio thread has moved on (publishLocked).
    if (held != nullptr)
        retired.push_back (std::move (held));
    held = nullptr;
    zoneCount = 0;
    samples = nullptr;
    table = nullptr;

    if (fileName.empty())
        return;

    SetFileReader reader;
    if (! reader.open (pathInFolder (folder, fileName).c_str()))
        return;
    SetFileHeader header;
    if (! reader.readHeader (header))
        return;

    loaded.setKind = (short) header.kind;
    if (playsWithTines (header.kind))
    {
        loadLocked (folder, config::tineSetFileName, Slot::tine);
        loaded.setKind = (short) SetKind::withTines;
    }

    std::shared_ptr<const DecodedSet> set = sharedSets().find (reader.fileKey());
    if (set == nullptr)
    {
        DecodedSet decoded;
        if (reader.decode (header, decoded) != SetDecodeStatus::ok)
            return;
        set = sharedSets().add (reader.fileKey(), std::move (decoded));
    }
    held = set;
    zoneCount = set->zoneCount;
    samples = set->samples.get();
    table = set->table.get();
}

void SetStore::publishLocked()
{
    if (latestView != nullptr)
        retiredViews.push_back (std::move (latestView));
    latestView = std::make_unique<const SetView> (loaded);
    pendingView.store (latestView.get());

    // A block that started before the view was published may still read the
    // old view and buffers; any later block takes the new view before it reads
    // anything.
    const uint32_t epoch = audioEpoch.load();
    if ((epoch & 1u) != 0)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (audioEpoch.load() == epoch)
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return; // a stalled block: keep the old ones rather than free them under it
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
    retired.clear();
    retiredViews.clear();
}

bool SetStore::beginBlock (SetView& audioView)
{
    // The increment orders this block's reads of the hand-over after it.
    audioEpoch.fetch_add (1); // odd: a block is running
    // Read first, taken only when something waits: an exchange is a locked
    // instruction, and most blocks find nothing.
    const SetView* view = pendingView.load() != nullptr ? pendingView.exchange (nullptr) : nullptr;
    if (view == nullptr)
        return false;
    audioView = *view;
    swapCount.fetch_add (1);
    return true;
}

void SetStore::endBlock()
{
    // Only the audio thread writes the epoch; the store releases the block's reads.
    audioEpoch.store (audioEpoch.load (std::memory_order_relaxed) + 1, std::memory_order_release); // even: no block running
}
