/*
 * Reads mpv's "track-list" and "chapter-list" nodes into plain vectors, and translates between a
 * characteristic's option index and mpv's track id. The options of a kind are the parsed tracks of
 * that type in list order, so optionsOf, trackIdOf and selectedIndexOf all count positions the
 * same way, skipping other types. An index taken from one of them therefore names the same track
 * in the others, as long as the same list is used.
 */
#include "platform/gtk/mpv_tracks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brindlemar::gtk {

namespace {

// Linear search by key; a node that is not a map, has no list, or lacks the key gives null, and
// with repeated keys the first one wins.
const mpv_node* member(const mpv_node& map, const char* key) {
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list) return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::strcmp(map.u.list->keys[i], key) == 0) return &map.u.list->values[i];
    return nullptr;
}

std::optional<std::string> stringMember(const mpv_node& map, const char* key) {
    const mpv_node* value = member(map, key);
    if (!value || value->format != MPV_FORMAT_STRING || !value->u.string) return std::nullopt;
    return std::string(value->u.string);
}

bool flagMember(const mpv_node& map, const char* key) {
    const mpv_node* value = member(map, key);
    // An absent flag, or one of another format, reads as false.
    return value && value->format == MPV_FORMAT_FLAG && value->u.flag;
}

}  // namespace

std::vector<MpvTrack> parseTrackList(const mpv_node& node) {
    std::vector<MpvTrack> tracks;
    if (node.format != MPV_FORMAT_NODE_ARRAY || !node.u.list) return tracks;
    for (int i = 0; i < node.u.list->num; ++i) {
        const mpv_node& entry = node.u.list->values[i];
        const mpv_node* id = member(entry, "id");
        std::optional<std::string> type = stringMember(entry, "type");
        // Entries without an integer id or a string type are skipped entirely, so they never take
        // a position among the options.
        if (!id || id->format != MPV_FORMAT_INT64 || !type) continue;
        MpvTrack track;
        track.id = id->u.int64;
        track.type = *type;
        track.lang = stringMember(entry, "lang");
        track.external = flagMember(entry, "external");
        track.selected = flagMember(entry, "selected");
        const mpv_node* rotation = member(entry, "demux-rotation");
        // The rotation stays 0 when it is absent or not an integer.
        if (rotation && rotation->format == MPV_FORMAT_INT64) track.rotation = rotation->u.int64;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::int64_t videoRotationOf(const std::vector<MpvTrack>& tracks) {
    const MpvTrack* first = nullptr;
    for (const MpvTrack& track : tracks) {
        if (track.type != "video") continue;
        // A selected track wins over an earlier unselected one: video 1 at 90 unselected and video
        // 2 at 180 selected give 180.
        if (track.selected) return track.rotation;
        if (!first) first = &track;
    }
    return first ? first->rotation : 0;
}

std::vector<Chapter> parseChapterList(const mpv_node& node) {
    std::vector<Chapter> chapters;
    if (node.format != MPV_FORMAT_NODE_ARRAY || !node.u.list) return chapters;
    for (int i = 0; i < node.u.list->num; ++i) {
        const mpv_node& entry = node.u.list->values[i];
        const mpv_node* time = member(entry, "time");
        // Times that are not doubles, or are not finite, drop the chapter; negative starts are
        // raised to 0 below.
        if (!time || time->format != MPV_FORMAT_DOUBLE || !std::isfinite(time->u.double_)) continue;
        chapters.push_back(Chapter{std::max(0.0, time->u.double_), stringMember(entry, "title").value_or("")});
    }
    // Stable, so chapters with the same start keep mpv's order.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return chapters;
}

const char* trackTypeOf(MediaCharacteristic characteristic) {
    // Every characteristic other than Audible maps to "sub".
    return characteristic == MediaCharacteristic::Audible ? "audio" : "sub";
}

std::optional<std::vector<MediaOption>> optionsOf(const std::vector<MpvTrack>& tracks,
                                                  MediaCharacteristic characteristic) {
    std::vector<MediaOption> options;
    for (const MpvTrack& track : tracks)
        if (track.type == trackTypeOf(characteristic))
            options.push_back(MediaOption{track.lang, std::nullopt, track.external});
    if (options.empty()) return std::nullopt;
    return options;
}

std::optional<std::int64_t> trackIdOf(const std::vector<MpvTrack>& tracks,
                                      MediaCharacteristic characteristic, std::size_t index) {
    std::size_t position = 0;
    for (const MpvTrack& track : tracks) {
        if (track.type != trackTypeOf(characteristic)) continue;
        // Only tracks of this type advance the count: for video 1, audio 1 and audio 2, index 1
        // gives audio 2's id.
        if (position++ == index) return track.id;
    }
    return std::nullopt;
}

std::optional<std::size_t> selectedIndexOf(const std::vector<MpvTrack>& tracks,
                                           MediaCharacteristic characteristic) {
    std::size_t position = 0;
    for (const MpvTrack& track : tracks) {
        if (track.type != trackTypeOf(characteristic)) continue;
        if (track.selected) return position;
        ++position;
    }
    return std::nullopt;
}

std::optional<std::string> trackPropertyValue(const std::vector<MpvTrack>& tracks,
                                              MediaCharacteristic characteristic,
                                              std::optional<std::size_t> index) {
    // No index means the kind is turned off and gives "no"; a nullopt result instead means the
    // index is past the last option, and callers then set nothing.
    if (!index) return std::string("no");
    std::optional<std::int64_t> id = trackIdOf(tracks, characteristic, *index);
    if (!id) return std::nullopt;
    return std::to_string(*id);
}

}  // namespace brindlemar::gtk
