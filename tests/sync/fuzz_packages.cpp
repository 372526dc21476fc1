// Received 202 and 203 packages and stored peer files: decode or refuse, never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "sarn/sync/packages.h"
#include "sarn/sync/peer_store.h"

// Each input goes to both package decoders and, as file contents, to the peer-store loader; only a
// crash or a loaded store over kPeerStoreMaxRecords counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sarn::SyncByteView bytes(data, size);
    (void)sarn::decode_subscriptions_package(bytes, 1'700'000'000);
    (void)sarn::decode_history_package(bytes);
    // The process id keeps parallel fuzzing processes off each other's file; static builds the
    // path once.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("sarn-fuzz-peers-" + std::to_string(::getpid()) + ".json");
    {
        // The stream closes at the brace, flushing every byte before the loader reads the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto peers = sarn::load_peer_store(path);
    // __builtin_trap aborts, which the fuzzer reports as a crash on this input.
    if (peers && peers->size() > sarn::kPeerStoreMaxRecords) __builtin_trap();
    return 0;
}
