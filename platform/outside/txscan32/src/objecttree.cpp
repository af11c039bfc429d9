/*
 * Builds the tree of scanned objects and collects the signatures met in their bytes. A
 * HitCollector is fed an object's bytes in order, its cursor carrying the search from one chunk to
 * the next, and MergeInto then copies the hits to a node. Lists are searched before adding, so
 * each reason, name and signature is added once.
 */
#include "objecttree.h"

#include <algorithm>

namespace txscan {

ObjectNode* ObjectNode::AddChild(std::string childPath, uint64_t childSize) {
    decoded = true;
    children.push_back(std::make_unique<ObjectNode>());
    // The pointer stays good when more children are added, because the vector moves only the
    // owning pointers and not the nodes.
    ObjectNode* child = children.back().get();
    child->path = std::move(childPath);
    child->size = childSize;
    return child;
}

void ObjectNode::AddReason(uint16_t reason) {
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
        reasons.push_back(reason);
}

void ObjectNode::AddForeign(const std::string& name) {
    if (std::find(foreignFindings.begin(), foreignFindings.end(), name) == foreignFindings.end())
        foreignFindings.push_back(name);
}

bool ObjectNode::HasSignature(uint32_t signature) const {
    return std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.signature == signature; });
}

void HitCollector::Feed(const uint8_t* data, size_t size) {
    m_engine.Automaton().Feed(m_cursor, data, size, [this](uint32_t sig, uint64_t end) {
        // Few signatures meet one object: a linear look beats a table per object.
        if (std::none_of(m_hits.begin(), m_hits.end(), [&](const Hit& h) { return h.signature == sig; }))
            m_hits.push_back({sig, end});
        // Answering true keeps the search going, so the cursor passes the whole chunk and later
        // signatures are met too.
        return true;
    });
}

void HitCollector::MergeInto(ObjectNode& node) const {
    for (const Hit& h : m_hits)
        if (!node.HasSignature(h.signature))
            node.hits.push_back(h);
}

} // namespace txscan
