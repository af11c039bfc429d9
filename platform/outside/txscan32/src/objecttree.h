// What one scan learnt about an object and everything unpacked from it, gathered before anything is
// reported: each member's path, size, the signatures met in its bytes and why parts stayed unread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "engine.h"

namespace txscan {

struct Hit {
    uint32_t signature;
    uint64_t firstEnd; // offset one past the first occurrence (orders the findings)
};

struct ObjectNode {
    std::string path;
    uint64_t size = 0;
    std::vector<Hit> hits;
    std::vector<std::string> foreignFindings; // names from the outside databases
    std::vector<uint16_t> reasons;            // AV_SCANERR_... of the parts left unread, each once
    std::vector<std::unique_ptr<ObjectNode>> children;
    bool decoded = false; // something was unpacked or decoded from its bytes

    ObjectNode* AddChild(std::string childPath, uint64_t childSize);
    void AddReason(uint16_t reason);
    void AddForeign(const std::string& name);
    bool HasSignature(uint32_t signature) const;
};

// Keeps the first end offset of each signature met, in the order met; fed chunk by chunk.
class HitCollector {
  public:
    explicit HitCollector(const Engine& engine) : m_engine(engine) {}
    void Feed(const uint8_t* data, size_t size);
    // Adds the signatures met to the node (those it has already are kept as they were).
    void MergeInto(ObjectNode& node) const;
    const std::vector<Hit>& Hits() const { return m_hits; }

  private:
    const Engine& m_engine;
    Matcher::Cursor m_cursor;
    std::vector<Hit> m_hits;
};

} // namespace txscan
