#pragma once

#include <string>

#include "platform/platform.hpp"

namespace brindlemar {

// A language tag in comparable form: lower case, "_" as "-", empty pieces dropped,
// and a three-letter first piece mapped to its two-letter code where known
// (spa -> es, ger -> de, ...). ES, es_ES, SPA-es all become es or es-es.
std::string canonicalLanguageTag(const std::string& tag);

// The language of a tag as a Spanish reader names it, first letter capitalised
// ("eng" -> "Inglés", "pt-BR" -> "Portugués"); the tag itself when the language
// has no known name.
std::string languageDisplayName(const std::string& tag);

// Selects at most one of the item's streams of `characteristic` for the page's
// choice: "off" selects none, "original" leaves the file's own choice, "auto" takes
// the first, and a language takes the stream of that language (a bare language also
// takes a regional variant of it; a regional choice takes only that region).
void selectLanguage(const std::string& choice, MediaCharacteristic characteristic, PlayerItem& item);

}  // namespace brindlemar
