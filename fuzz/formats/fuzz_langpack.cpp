// Any bytes as a language pack: the reader must refuse or accept them without a fault, and
// what it accepts must be a consistent pack.
#include "LanguagePack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TLangPack pack;
    if (!pack.LoadFromBytes(bytes)) {
        if (pack.Sections != nullptr || pack.SectionCount != 0) {
            std::abort(); // a refused pack must leave nothing to apply
        }
        return 0;
    }
    unsigned sections = 0;
    for (const TLangSect* section = pack.Sections; section != nullptr; section = section->Next) {
        unsigned texts = 0;
        const bool firstOfItsName = pack.FindSection(section->Name) == section;
        for (const TLangText* text = section->Texts; text != nullptr; text = text->Next) {
            ++texts;
            // In the first section of its name, every key finds an entry of that key.
            const TLangText* found = pack.FindText(section->Name, text->Name);
            if (firstOfItsName && !text->Name.empty() &&
                (found == nullptr || found->Name != text->Name)) {
                std::abort();
            }
        }
        if (texts != section->Count) {
            std::abort();
        }
        ++sections;
    }
    if (sections != pack.SectionCount) {
        std::abort();
    }
    std::vector<std::string> lines = {"E0=Error", "Q0=Question", "Key01=Up", "=", "x"};
    pack.ApplyToStrings("messages", lines);
    pack.ApplyToStrings("frmOptions", lines);
    if (lines.size() != 5) {
        std::abort();
    }
    (void)SplitPackList(pack.LanguageName);
    return 0;
}
