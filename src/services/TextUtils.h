#pragma once
// Byte-string helpers used to take the game server's answers apart and to rework the texts
// of language packs and the message table. Everything is compared byte for byte.

#include <string>
#include <vector>

// The value after the first "key=" anywhere in text, up to the next terminator (or the end).
std::string ReadKeyValue(const std::string& text, const std::string& key,
                         const std::string& terminator);

// Replaces every occurrence of pattern, left to right; inserted text is not searched again.
void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
std::string ReplaceText(const std::string& text, const std::string& pattern,
                        const std::string& replacement);

// Appends the CR LF separated lines of text to list; the rest after the last CR LF is
// always appended, even when empty. A null list does nothing.
void SplitLines(const std::string& text, std::vector<std::string>* list);
