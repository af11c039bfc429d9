// The decomposition library set up for unpacking only: every layer goes to the visitor, clean-file
// caching is off (each scan must see every member), and its own limits follow ours.
#include "clamengine.h"

#include <clamav.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace txscan {
namespace {

// The library's messages are its own diagnostics, not ours to print.
void Quiet(enum cl_msg, const char*, const char*, void*) {}

// Initialisation runs once per process. The status is kept, so after a failure every later call
// reports the same error; on success the error text is left untouched.
bool LibraryReady(std::string* error) {
    static std::once_flag once;
    static cl_error_t status = CL_SUCCESS;
    std::call_once(once, [] {
        // Set before cl_init so that messages from the initialisation are silenced too.
        cl_set_clcb_msg(&Quiet);
        status = cl_init(CL_INIT_DEFAULT);
    });
    if (status != CL_SUCCESS)
        *error = std::string("decomposition library: ") + cl_strerror(status);
    return status == CL_SUCCESS;
}

// The context is the visitor that Run handed to the scan. Its answer steers the library: true lets
// it go into the layer, false becomes CL_BREAK, which skips it.
cl_error_t OnInspect(int, const char* type, const char**, size_t, const char* name, size_t size,
                     const char* buffer, uint32_t level, uint32_t attributes, void* context) {
    auto* visitor = static_cast<LayerVisitor*>(context);
    if (visitor == nullptr)
        return CL_CLEAN;
    bool open = visitor->OnLayer(level, type, name, reinterpret_cast<const uint8_t*>(buffer), size,
                                 (attributes & LAYER_ATTRIBUTES_NORMALIZED) != 0);
    return open ? CL_CLEAN : CL_BREAK;
}

// The visitor gets a finding name only for CL_VIRUS and null otherwise. Returning CL_CLEAN leaves
// the library's own result for the layer as it is.
cl_error_t OnScanned(int, int result, const char* finding, void* context) {
    auto* visitor = static_cast<LayerVisitor*>(context);
    if (visitor != nullptr)
        visitor->OnLayerDone(result == CL_VIRUS ? finding : nullptr);
    return CL_CLEAN;
}

// ReadAt fails unless it can fill the whole range, so the count is first cut to what is left: at
// offset 90 of a 100-byte source, a request for 4096 bytes returns 10. At or past the end the
// result is 0, and a failed read gives -1.
off_t ReadSource(void* handle, void* buffer, size_t count, off_t offset) {
    auto* source = static_cast<ByteSource*>(handle);
    if (offset < 0 || static_cast<uint64_t>(offset) >= source->Size())
        return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, source->Size() - static_cast<uint64_t>(offset)));
    return source->ReadAt(static_cast<uint64_t>(offset), buffer, count) ? static_cast<off_t>(count) : -1;
}

bool IsDatabase(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The cast to unsigned char matters because tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // The signed and incremental databases, and the unsigned forms a user may write himself.
    for (const char* known : {".cvd", ".cld", ".cud", ".ndb", ".hdb", ".hsb", ".ldb", ".mdb"})
        if (ext == known)
            return true;
    return false;
}

} // namespace

// Makes one attempt with exactly these files. When a database does not load, *failed is its index
// in the list; -1 with a null result means the failure belongs to no single file.
std::unique_ptr<ClamEngine> ClamEngine::Build(const UnpackLimits& limits,
                                              const std::vector<std::filesystem::path>& files, int* failed,
                                              std::string* error) {
    *failed = -1;
    cl_engine* raw = cl_engine_new();
    if (raw == nullptr) {
        *error = "decomposition library: no memory";
        return nullptr;
    }
    // From here the object owns the raw engine, so each early return below frees it.
    std::unique_ptr<ClamEngine> engine(new ClamEngine(raw));
    // Each layer the library maps is held whole: no layer is larger than a member may be.
    const long long bytes = static_cast<long long>(std::min<uint64_t>(limits.maxBytes, INT64_MAX));
    // A member limit above the object limit is cut down to it: 64 MiB per member with 10 MiB per
    // object gives layers of at most 10 MiB.
    const long long layer = static_cast<long long>(std::min(limits.maxMemberBytes, limits.maxBytes));
    cl_engine_set_num(raw, CL_ENGINE_MAX_SCANSIZE, bytes);
    cl_engine_set_num(raw, CL_ENGINE_MAX_FILESIZE, layer);
    cl_engine_set_num(raw, CL_ENGINE_MAX_RECURSION, limits.maxDepth);
    cl_engine_set_num(raw, CL_ENGINE_MAX_FILES, limits.maxMembers);
    // The library counts in milliseconds, so 120 seconds become 120000.
    cl_engine_set_num(raw, CL_ENGINE_MAX_SCANTIME, static_cast<long long>(limits.maxSeconds) * 1000);
    cl_engine_set_num(raw, CL_ENGINE_DISABLE_CACHE, 1);
    cl_engine_set_num(raw, CL_ENGINE_DISABLE_PE_STATS, 1);
    for (size_t i = 0; i < files.size(); ++i) {
        unsigned int count = 0;
        cl_error_t rc = cl_load(files[i].string().c_str(), raw, &count, CL_DB_STDOPT);
        if (rc != CL_SUCCESS) {
            *failed = static_cast<int>(i);
            *error = files[i].filename().string() + ": " + cl_strerror(rc);
            return nullptr;
        }
        engine->m_signatures += count;
    }
    // Compiling closes the engine to further databases, so it has to follow the last cl_load.
    cl_error_t rc = cl_engine_compile(raw);
    if (rc != CL_SUCCESS) {
        *error = std::string("decomposition library: ") + cl_strerror(rc);
        return nullptr;
    }
    cl_engine_set_clcb_file_inspection(raw, &OnInspect);
    cl_engine_set_clcb_post_scan(raw, &OnScanned);
    return engine;
}

// Builds afresh after each failed database, dropping that file, until an attempt succeeds or fails
// for another reason. An empty file list is still tried. The loaded names are filled in only on
// success.
std::unique_ptr<ClamEngine> ClamEngine::Create(const UnpackLimits& limits,
                                               const std::vector<std::string>& dirs,
                                               std::vector<std::string>* loaded,
                                               std::vector<std::string>* skipped, std::string* error) {
    if (!LibraryReady(error))
        return nullptr;
    std::vector<std::filesystem::path> files;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        // With the error code passed, a directory that cannot be opened yields no entries instead
        // of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.is_regular_file(ec) && IsDatabase(entry.path()))
                files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the load order repeatable.
    std::sort(files.begin(), files.end());
    // A damaged database is left out (and said so); the engine goes on with the others.
    for (;;) {
        int failed = -1;
        std::unique_ptr<ClamEngine> engine = Build(limits, files, &failed, error);
        if (engine) {
            for (const auto& file : files)
                loaded->push_back(file.filename().string());
            // An earlier attempt may have left its message here, already copied to the skipped
            // list.
            error->clear();
            return engine;
        }
        if (failed < 0)
            return nullptr;
        skipped->push_back(*error);
        // Each retry has one file fewer, so the loop ends. With three files and the second
        // damaged, index 1 is erased and the next attempt loads the other two.
        files.erase(files.begin() + failed);
    }
}

ClamEngine::~ClamEngine() {
    cl_engine_free(m_engine);
}

// Takes over the map and closes it after the scan, so callers must not use it again. A null map,
// from a failed open, gives false.
bool ClamEngine::Run(cl_fmap_t* map, LayerVisitor& visitor) const {
    if (map == nullptr)
        return false;
    cl_scan_options options{};
    // All-match mode keeps the scan going after a finding, so one detection does not hide the
    // layers behind it.
    options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u & ~static_cast<unsigned int>(CL_SCAN_PARSE_IMAGE_FUZZY_HASH);
    // These options turn exceeded limits and encrypted content into findings, whose names
    // ReasonOfFinding translates.
    options.heuristic =
        CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC;
    const char* finding = nullptr;
    unsigned long scanned = 0;
    cl_error_t rc = cl_scanmap_callback(map, nullptr, &finding, &scanned, m_engine, &options, &visitor);
    cl_fmap_close(map);
    // A detection or a break still counts as a completed run; the findings have already reached
    // the visitor through OnScanned.
    return rc == CL_CLEAN || rc == CL_VIRUS || rc == CL_BREAK;
}

bool ClamEngine::Decompose(ByteSource& source, LayerVisitor& visitor) const {
    if (source.Size() > SIZE_MAX)
        return false;
    // The map reads through ReadSource while the scan runs, so the source must stay alive until
    // Run returns.
    return Run(cl_fmap_open_handle(&source, 0, static_cast<size_t>(source.Size()), &ReadSource, 1), visitor);
}

bool ClamEngine::Decompose(const uint8_t* data, size_t size, LayerVisitor& visitor) const {
    return Run(cl_fmap_open_memory(data, size), visitor);
}

uint16_t ReasonOfFinding(const std::string& name) {
    // This exact name must be tested before the prefix below, which also matches it and would
    // report the general limit instead of the depth limit.
    if (name == "Heuristics.Limits.Exceeded.MaxRecursion")
        return AV_SCANERR_TOO_DEEP;
    if (name.rfind("Heuristics.Limits.Exceeded.", 0) == 0)
        return AV_SCANERR_LIMIT;
    if (name.rfind("Heuristics.Encrypted.", 0) == 0)
        return AV_SCANERR_ENCRYPTED;
    return 0;
}

// True for heuristic names that have no not-scanned reason. "Heuristics.Encrypted.Zip" maps to
// AV_SCANERR_ENCRYPTED and gives false, as does a name without the prefix.
bool IsInformationOnly(const std::string& name) {
    return name.rfind("Heuristics.", 0) == 0 && ReasonOfFinding(name) == 0;
}

} // namespace txscan
