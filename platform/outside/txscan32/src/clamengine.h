// The decomposition library behind the engine: it recognises containers, compressors, encodings and
// documents and unpacks them layer by layer, handing every layer to a visitor.  Our own signatures
// are never given to it; it holds only the outside databases a user keeps beside the engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "params.h"
#include "bytesource.h"

struct cl_engine;
struct cl_fmap;

namespace txscan {

// Receives the layers of one decomposition, depth first: OnLayer for each layer (level 0 is the
// object handed in), OnLayerDone when that layer and everything below it are done.
class LayerVisitor {
  public:
    virtual ~LayerVisitor() = default;
    // `name` may be null (a layer without a name of its own); `data` holds the layer's `size` bytes
    // or is null when the library could not map them.  Returns false to leave the layer unopened.
    virtual bool OnLayer(uint32_t level, const char* type, const char* name, const uint8_t* data, size_t size,
                         bool normalised) = 0;
    // `finding`: a name the library reported for this layer or below it, or null.
    virtual void OnLayerDone(const char* finding) = 0;
};

class ClamEngine {
  public:
    // Compiles an engine with the limits and the outside databases (*.cvd, *.cld, and the
    // unsigned *.cud, *.ndb, *.hdb, *.hsb, *.ldb, *.mdb) of the
    // directories; null with *error on failure.  The names of the databases loaded go to *loaded, the
    // reasons of those left out (damaged) to *skipped.
    static std::unique_ptr<ClamEngine> Create(const UnpackLimits& limits,
                                              const std::vector<std::string>& dirs,
                                              std::vector<std::string>* loaded,
                                              std::vector<std::string>* skipped, std::string* error);
    ~ClamEngine();
    ClamEngine(const ClamEngine&) = delete;
    ClamEngine& operator=(const ClamEngine&) = delete;

    // Decomposes the bytes of a source (read through it) or of a buffer.  False when the library
    // could not start on them.
    bool Decompose(ByteSource& source, LayerVisitor& visitor) const;
    bool Decompose(const uint8_t* data, size_t size, LayerVisitor& visitor) const;
    uint32_t SignatureCount() const { return m_signatures; }

  private:
    explicit ClamEngine(cl_engine* engine) : m_engine(engine) {}
    static std::unique_ptr<ClamEngine> Build(const UnpackLimits& limits,
                                             const std::vector<std::filesystem::path>& files, int* failed,
                                             std::string* error);
    bool Run(cl_fmap* map, LayerVisitor& visitor) const;

    cl_engine* m_engine;
    uint32_t m_signatures = 0;
};

// The names that the library gives to its own limits and to encrypted content, as not-scanned
// reasons (0 for any other name: a finding).
uint16_t ReasonOfFinding(const std::string& name);
bool IsInformationOnly(const std::string& name);

} // namespace txscan
