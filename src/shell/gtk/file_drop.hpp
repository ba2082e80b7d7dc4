// Files dropped on the view from outside the program reach the page as File objects.
//
// WebKitGTK no longer exposes dropped files through dataTransfer.files, so the page's drop
// handler would see a drop without a file. For a drop that came from another program (never a
// drag started inside the page, whose uri-list the page can write) a file input of the host's
// script is given the dropped files (app/dropped_files.hpp), so that the page gets Files that
// WebKit reads from the disk as the page's reader asks, dispatched to the element under the drop
// point in a drop event. A drop with nothing readable is told in the page instead.
#pragma once

#include <webkit2/webkit2.h>

namespace tarsel::shell {

void forward_file_drops(WebKitWebView* view);

}  // namespace tarsel::shell
