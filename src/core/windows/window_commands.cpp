/*
 * Binds the command names the pages send to the window and area functions and turns the outcomes
 * into JSON replies. Operations of one shape are registered from a table, while the area commands
 * are written out because some take arguments or give a value back. The handlers hold `services`
 * by reference and look nothing up until they are called.
 */
#include "core/windows/window_commands.h"

#include <utility>

#include "core/bridge/command_reply.h"
#include "core/windows/area_selection.h"
#include "core/windows/window_operations.h"

namespace vornel {

void register_window_commands(Dispatcher& dispatcher, AppServices& services) {
    using Operation = void (*)(AppServices&);
    // An entry must fit the Operation signature. The names are string literals, so they stay valid
    // after this local table is gone; the handler keeps its own copy of the function pointer.
    const std::pair<std::string_view, Operation> operations[] = {
        {"show_recorder", &show_recorder},       {"hide_recorder", &hide_recorder},
        {"show_camera", &show_camera},           {"hide_camera", &hide_camera},
        {"start_annotation", &start_annotation}, {"stop_annotation", &stop_annotation},
    };
    for (const auto& [name, operation] : operations) {
        // An init-capture: clang before 16 cannot capture a structured binding.
        dispatcher.set_handler(name, [&services, run = operation](const CallContext&, const Args&) -> Result<Json> {
            // The operation returns nothing, so the null reply means that it ran, not that the
            // window changed.
            run(services);
            return Json(nullptr);
        });
    }
}

void register_area_commands(Dispatcher& dispatcher, AppServices& services) {
    dispatcher.set_handler("pick_capture_area", [&services](const CallContext&, const Args&) -> Result<Json> {
        pick_capture_area(services);
        return Json(nullptr);
    });
    dispatcher.set_handler("complete_area_pick", [&services](const CallContext&, const Args& args) -> Result<Json> {
        const FrameRect rect{args.integer("x"), args.integer("y"), args.integer("width"), args.integer("height")};
        return to_reply(complete_area_pick(services, rect));
    });
    dispatcher.set_handler("cancel_area_pick", [&services](const CallContext&, const Args&) -> Result<Json> {
        cancel_area_pick(services);
        return Json(nullptr);
    });
    dispatcher.set_handler("hide_area_frame", [&services](const CallContext&, const Args&) -> Result<Json> {
        hide_area_frame(services);
        return Json(nullptr);
    });
    dispatcher.set_handler("take_area_frame", [&services](const CallContext&, const Args&) -> Result<Json> {
        const auto rect = take_area_frame(services);
        if (!rect) return Json(nullptr);
        // The page reads the rectangle by position: x 100, y 50, width 640 and height 360 arrive
        // as [100, 50, 640, 360].
        return Json::array({rect->x, rect->y, rect->width, rect->height});
    });
}

}  // namespace vornel
