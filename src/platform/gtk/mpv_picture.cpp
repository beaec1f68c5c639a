#include "platform/gtk/mpv_picture.hpp"

namespace brindlemar::gtk {

int quarterTurns(std::int64_t degrees) {
    const std::int64_t within = ((degrees % 360) + 360) % 360;
    return static_cast<int>(((within + 45) / 90) % 4);
}

bool isHighDynamicRange(std::string_view gamma) {
    return gamma == "pq" || gamma == "hlg";
}

std::string softwarePictureFilters(int turns, bool toneMap) {
    std::string graph;
    if (toneMap) {
        // To linear light with SDR white at 100 nits, at most 1920 pixels along the
        // longer side (the mapping is done in floating point: a 4K picture costs four
        // times the CPU of 1080p, more than a few cores can give), BT.709 primaries,
        // then the Möbius curve: linear up to about a third of SDR white, highlights
        // rolled off towards the content's peak, so that the picture looks as it does
        // in SDR. Back to limited-range BT.709 4:2:0 for the renderer.
        graph =
            "zscale=w='trunc(iw*min(1,1920/max(iw,ih))/2)*2':h=-2:t=linear:npl=100,format=gbrpf32le,"
            "zscale=p=bt709,tonemap=tonemap=mobius:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
    }
    static constexpr const char* turnFilters[] = {"", "transpose=clock", "hflip,vflip", "transpose=cclock"};
    const std::string turn = turnFilters[((turns % 4) + 4) % 4];
    if (!turn.empty()) graph += (graph.empty() ? "" : ",") + turn;
    return graph.empty() ? graph : "lavfi=[" + graph + "]";
}

}  // namespace brindlemar::gtk
