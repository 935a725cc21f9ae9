#pragma once

#include <cstdint>
#include <memory>

// The map of a flash memory: its blocks, walked with index 0, 1, 2, ... until a size of 0, and
// the data area.
class CFlashMap {
public:
    virtual ~CFlashMap() = default;
    // Start address of a block; throws a CCmdError ("Software error") past the map.
    virtual uint32_t BlockAddress(int index) const = 0;
    // Size of a block in bytes; 0 past the last block and for a negative index.
    virtual uint32_t BlockSize(int index) const = 0;
    virtual uint32_t DataAreaAddress() const = 0;
    virtual uint32_t DataAreaSize() const = 0;
    // True from the data area's start up to and including start + size.
    virtual bool IsInDataArea(uint32_t address) const;
    // Where the unit keeps its adjustment records (none by default).
    virtual uint32_t AdjustAreaAddress() const { return 0; }
    virtual uint32_t AdjustAreaSize() const { return 0; }
};

// The main board's flash: blocks 0 to 20.
class CCorvaneFlash : public CFlashMap {
public:
    static constexpr int kBlockCount = 21;
    static constexpr uint32_t kAdjustDataAddress = 0x10080000;
    static constexpr uint32_t kAdjustDataMaxSize = 0x80000;

    uint32_t BlockAddress(int index) const override;
    uint32_t BlockSize(int index) const override;
    uint32_t DataAreaAddress() const override { return 0x10060000; }
    uint32_t DataAreaSize() const override { return 0x10000; }
    uint32_t AdjustAreaAddress() const override { return kAdjustDataAddress; }
    uint32_t AdjustAreaSize() const override { return kAdjustDataMaxSize; }
};

// The scanner object's holder of its flash map: replacing or destroying deletes the old map
// when the holder owns it.
class CFlashMapPtr {
public:
    CFlashMapPtr() = default;
    ~CFlashMapPtr() { Reset(nullptr, true); }
    CFlashMapPtr(const CFlashMapPtr&) = delete;
    CFlashMapPtr& operator=(const CFlashMapPtr&) = delete;

    void Reset(std::unique_ptr<CFlashMap> map) { Reset(map.release(), true); }
    // A map owned elsewhere; the holder only borrows it.
    void Borrow(CFlashMap* map) { Reset(map, false); }
    CFlashMap* Get() const { return map_; }

private:
    void Reset(CFlashMap* map, bool owns) {
        if (owns_) {
            delete map_;
        }
        map_ = map;
        owns_ = owns;
    }

    CFlashMap* map_ = nullptr;
    bool owns_ = true;
};
