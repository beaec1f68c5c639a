#include "platform/gtk/mpv_picture.hpp"
#include "platform/gtk/mpv_player_impl.hpp"

namespace brindlemar::gtk {

// ---- the picture ----

GtkWidget* MpvPlayer::videoWidget() {
    if (videoBox_) return videoBox_.get();
    videoBox_ = sink(gtk_event_box_new());
    GtkWidget* box = videoBox_.get();
    if (softwareRenderer_) {
        showSoftwareVideo();
        return box;
    }
    openGlVideo_ = std::make_unique<OpenGlVideo>([this](bool attached) { openGlChanged(attached); },
                                                  [this] { pictureShown(); });
    gtk_container_add(GTK_CONTAINER(box), openGlVideo_->widget());
    if (handle_) openGlVideo_->setHandle(handle_);
    gtk_widget_show(box);
    return box;
}

// For the benchmarks (G_MESSAGES_DEBUG=brindlemar): when the first picture of the
// media, and the first after each seek, is ready to be shown. Only pictures of the
// video count (on the software path, the black one drawn before the video has any,
// or one drawn again at a new size, never reaches here).
void MpvPlayer::pictureShown() {
    if (!rules_.loaded) return;
    if (!std::exchange(firstPictureShown_, true)) {
        pictureAfterSeekDue_ = false;
        g_log("brindlemar", G_LOG_LEVEL_DEBUG, "first picture at %" G_GINT64_FORMAT " us (monotonic)",
              g_get_monotonic_time());
    } else if (std::exchange(pictureAfterSeekDue_, false)) {
        g_log("brindlemar", G_LOG_LEVEL_DEBUG, "picture after a seek at %" G_GINT64_FORMAT " us (monotonic)",
              g_get_monotonic_time());
    }
}

void MpvPlayer::showSoftwareVideo() {
    softwareVideo_ = std::make_unique<SoftwareVideo>(instance_->frame(), [this](int width, int height) {
        instance_->setVideoSize(width, height);
    });
    gtk_container_add(GTK_CONTAINER(videoBox_.get()), softwareVideo_->widget());
}

std::shared_ptr<VideoFrame> MpvPlayer::renderSoftwareVideoAt(int width, int height) {
    if (!softwareRenderer_) return nullptr;
    instance_->setVideoSize(width, height);
    return instance_->frame();
}

// On the software path, once the file is past its preload hook: the filters follow
// what is known of the picture.
void MpvPlayer::updatePictureFilters() {
    if (!softwareRenderer_ || !handle_ || !pictureSetUp_) return;
    std::string filters = softwarePictureFilters(pictureTurns_, highDynamicRange_);
    if (filters == pictureFilters_) return;
    pictureFilters_ = std::move(filters);
    setProperty("vf", pictureFilters_);
}

void MpvPlayer::openGlChanged(bool attached) {
    openGlAttached_ = attached;
    if (attached) {
        load();
        // The picture went with the context before: shown again.
        if (auto track = std::exchange(videoTrack_, std::nullopt); track && handle_)
            setProperty("vid", std::to_string(*track));
        return;
    }
    if (openGlVideo_ && openGlVideo_->failed()) {
        // No OpenGL here after all: the software renderer takes over, on a later turn
        // (this runs inside the area's own realize).
        queue_.post([this] { fallBackToSoftware(); });
        return;
    }
    // mpv takes the picture down with the context; the track it showed is kept.
    if (rules_.loaded) {
        for (const MpvTrack& track : state_->tracks)
            if (track.type == "video" && track.selected) videoTrack_ = track.id;
    }
}

void MpvPlayer::fallBackToSoftware() {
    if (softwareRenderer_) return;
    g_message("Reproducción nativa: sin OpenGL, la imagen se dibuja por software");
    softwareRenderer_ = true;
    if (openGlVideo_) gtk_container_remove(GTK_CONTAINER(videoBox_.get()), openGlVideo_->widget());
    openGlVideo_.reset();
    // The picture went with the OpenGL context (mpv turns video off when it loses its
    // output): shown again once the software renderer is there to take it.
    std::function<void(mpv_handle*)> showAgain;
    if (auto track = std::exchange(videoTrack_, std::nullopt)) {
        showAgain = [id = std::to_string(*track)](mpv_handle* handle) {
            if (handle) mpv_set_property_string(handle, "vid", id.c_str());
        };
    }
    instance_->renderInSoftware(std::move(showAgain));
    showSoftwareVideo();
    // A file already open was turned by mpv itself until now.
    if (pictureSetUp_ && handle_) {
        setProperty("video-rotate", "no");
        updatePictureFilters();
    }
    load();
}

}  // namespace brindlemar::gtk
