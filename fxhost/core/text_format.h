// Small texts shared by the host's log, its reports and the command line.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// "bgra" for a code whose four bytes are printable, else "0x%08x". First character in the lowest
// byte, as the interface stores four-character codes.
std::string fourCharText(uint32_t code);

// Parses a four-character text back into its code; false if the text is not four characters.
bool parseFourChar(const std::string& text, uint32_t* code);

// "0x8040"; "0x0" for zero.
std::string hexText(uint32_t value);

// "fixed slider", "checkbox", ... or "type N".
std::string paramTypeName(int32_t paramType);

}  // namespace fxhost
