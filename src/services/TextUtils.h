#pragma once
// Byte-string helpers used to take the game server's answers apart, to rework the texts of
// language packs and the message table, and to make text from other computers one plain line.
// Everything is compared byte for byte.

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

// Text from another computer (a name, a chat line) as one line that shows only what it says:
// without the characters that are never drawn as themselves, which could break the line or
// change how the text around them reads. Those are the controls (C0, DEL, C1), the line and
// paragraph separators and the format characters (Unicode category Cf: the bidirectional
// marks, embeddings, overrides and isolates U+200E/200F, U+202A-202E, U+2066-2069, U+061C, the
// zero-width characters U+200B-200D and U+2060-2064, the byte order mark U+FEFF, the soft
// hyphen and the like). Text that is valid UTF-8 loses whole characters; other text is
// Latin-1 to the window and loses the bytes of those characters read so. Text without any of
// them comes back byte for byte, and the result holds none of them however it is read.
std::string CleanLine(const std::string& text);

// UTF-8 text with a word joiner (U+2060) between every two of its characters: a line is never
// broken inside it (an address in a sentence), and it reads and looks the same.
std::string UnbrokenText(const std::string& text);
