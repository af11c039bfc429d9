// The program's one switch, compared without regard to case; anything else runs the service.
#pragma once

namespace txinst {

enum class Mode { Install, Remove, Service };
Mode ModeOf(int argc, const char* const* argv);

} // namespace txinst
