#include "engine/source/source_description.h"

#include <algorithm>
#include <cctype>

#include "engine/base/media_time.h"

namespace media::engine {
namespace {

// The tags carried: what a library or a player lists a film or a song by. Technical tags (the
// encoder, the container's brands, a handler's name) describe the source file, not the new one.
constexpr const char* kCarried[] = {"title", "artist", "album_artist", "album",     "composer", "genre",
                                    "track", "disc",   "comment",      "copyright", "publisher"};

// The first tag called `key` in the file's tags, else in those of the converted streams.
const char* Find(const AVFormatContext& format, const std::vector<int>& streams, const char* key) {
  if (const AVDictionaryEntry* entry = av_dict_get(format.metadata, key, nullptr, 0)) return entry->value;
  for (int index : streams)
    if (const AVDictionaryEntry* entry = av_dict_get(format.streams[index]->metadata, key, nullptr, 0))
      return entry->value;
  return nullptr;
}

// The year of a date such as "2021", "2021-05-03" or "2021-05-03T10:00:00Z"; empty without one.
std::string YearOf(const char* date) {
  std::string year;
  for (const char* c = date; *c && std::isdigit(static_cast<unsigned char>(*c)) && year.size() < 4; ++c) year += *c;
  return year.size() == 4 ? year : std::string();
}

}  // namespace

SourceDescription DescriptionOf(const AVFormatContext& format, const std::vector<int>& streams, REFERENCE_TIME origin) {
  SourceDescription description;
  for (const char* key : kCarried)
    if (const char* value = Find(format, streams, key); value && *value) description.tags.emplace_back(key, value);
  for (const char* key : {"date", "year"}) {
    const char* value = Find(format, streams, key);
    if (!value) continue;
    if (std::string year = YearOf(value); !year.empty()) {
      description.tags.emplace_back("WM/Year", year);
      break;
    }
  }
  if (const AVDictionaryEntry* created = av_dict_get(format.metadata, "creation_time", nullptr, 0))
    description.creationTime = created->value;

  for (unsigned i = 0; i < format.nb_chapters; ++i) {
    const AVChapter& chapter = *format.chapters[i];
    const REFERENCE_TIME start = av_sat_sub64(ToMediaTime(chapter.start, chapter.time_base), origin);
    const REFERENCE_TIME end = av_sat_sub64(ToMediaTime(chapter.end, chapter.time_base), origin);
    const AVDictionaryEntry* title = av_dict_get(chapter.metadata, "title", nullptr, 0);
    description.chapters.push_back(
        {std::max<REFERENCE_TIME>(start, 0), std::max(end, start), title ? title->value : ""});
  }
  return description;
}

}  // namespace media::engine
