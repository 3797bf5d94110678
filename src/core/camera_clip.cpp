/*
 * Defines CameraClip's empty destructor and a registration that adds no handlers.
 */
#include "core/camera_clip.h"
#include "core/app.h"
namespace vornel {
CameraClip::~CameraClip() {}
void register_camera_clip_commands(Dispatcher&, AppServices&) {}
}
