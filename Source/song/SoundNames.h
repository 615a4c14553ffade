#pragma once

#include <string_view>

// Built-in sound names shared by the song reader and the preview synthesizer:
// "electronic" 1 and "acoustic" 2 are the drum kits ("boombap" is an older
// name for 1), "808" 3 .. "sub" 19 the tone recipes; any other text is 0,
// silent. The match is exact and case-sensitive.
int soundFromName (std::string_view name) noexcept;
