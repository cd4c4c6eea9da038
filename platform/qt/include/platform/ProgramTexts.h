#pragma once

#include <QString>
#include <span>
#include <string>

// The texts the document flows and the application put in message boxes, as the source
// strings of their translation (context "Trivault"): the core composes its messages from
// them in English, and the desktop program shows them translated.
std::span<const char* const> ProgramTexts();

// `text` translated: as a whole when the translation has it, else each program text in it
// (one with a "%s" keeps the value that stands in its place). Unchanged without a translation.
QString TranslateProgramText(const std::string& text);
