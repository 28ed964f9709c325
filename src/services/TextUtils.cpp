#include "TextUtils.h"

std::string ReadKeyValue(const std::string& text, const std::string& key,
                         const std::string& terminator) {
    const std::string needle = key + "=";
    const auto found = text.find(needle);
    if (found == std::string::npos) {
        return {};
    }
    const auto start = found + needle.size();
    const auto end = terminator.empty() ? std::string::npos : text.find(terminator, start);
    if (end == std::string::npos) {
        return text.substr(start);
    }
    return text.substr(start, end - start);
}

std::string ReplaceText(const std::string& text, const std::string& pattern,
                        const std::string& replacement) {
    if (pattern.empty()) {
        return text;
    }
    std::string result;
    result.reserve(text.size());
    std::string::size_type from = 0;
    for (;;) {
        const auto hit = text.find(pattern, from);
        if (hit == std::string::npos) {
            result.append(text, from, std::string::npos);
            return result;
        }
        result.append(text, from, hit - from);
        result += replacement;
        from = hit + pattern.size();
    }
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    text = ReplaceText(text, pattern, replacement);
}

void SplitLines(const std::string& text, std::vector<std::string>* list) {
    if (list == nullptr) {
        return;
    }
    std::string::size_type lineStart = 0;
    for (;;) {
        const auto crlf = text.find("\r\n", lineStart);
        if (crlf == std::string::npos) {
            list->push_back(text.substr(lineStart));
            return;
        }
        list->push_back(text.substr(lineStart, crlf - lineStart));
        lineStart = crlf + 2;
    }
}
