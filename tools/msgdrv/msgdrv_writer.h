// Lays out the messages of a catalogue as the bytes of messages.drv: plain header, directory,
// checksum table and one section per part, scrambled from offset 50 with the seed as checksum.
#pragma once
#include <cstdint>
#include <vector>
#include "msgdrv_catalogue.h"

namespace msgdrv {

std::vector<uint8_t> BuildMessageFile(const std::vector<Message>& messages);

} // namespace msgdrv
