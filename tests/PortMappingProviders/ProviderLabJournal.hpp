#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingEngine/JournalStore.hpp"
#include "PortMappingEngine/MappingJournal.hpp"

// A journal in memory that keeps every save, so a lab test can read what was
// durable at each step of an exchange it cannot pause, and can look at the
// router as each save is made.

namespace vantely::testing {

class ProviderLabJournal {
public:
    using Saves = std::vector<std::vector<JournalRecord>>;
    /// Called with each save's records before the save counts as done.
    using OnSave = std::function<void(const std::vector<JournalRecord>&)>;

    explicit ProviderLabJournal(OnSave onSave = {}) {
        auto store = std::make_unique<Store>();
        store->onSave = std::move(onSave);
        store_ = store.get();
        journal_ = std::make_shared<MappingJournal>(std::move(store));
    }

    const std::shared_ptr<MappingJournal>& journal() const { return journal_; }
    /// Every save so far, oldest first.
    Saves saves() const { return store_->copy(); }
    /// The records as last saved.
    std::vector<JournalRecord> records() const {
        auto all = saves();
        return all.empty() ? std::vector<JournalRecord>{} : all.back();
    }

private:
    struct Store final : JournalStore {
        runtime::LockedState<Saves> saves;
        OnSave onSave;

        Saves copy() const {
            return saves.withLock([](const Saves& all) { return all; });
        }
        std::vector<JournalRecord> load() override {
            auto all = copy();
            return all.empty() ? std::vector<JournalRecord>{} : all.back();
        }
        void save(const std::vector<JournalRecord>& records) override {
            if (onSave) onSave(records);
            saves.withLock([&](Saves& all) { all.push_back(records); });
        }
    };

    Store* store_ = nullptr;
    std::shared_ptr<MappingJournal> journal_;
};

}  // namespace vantely::testing
