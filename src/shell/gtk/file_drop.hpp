// Files dropped on the view from outside the program reach the page as File objects.
//
// WebKitGTK no longer exposes dropped files through dataTransfer.files, so the page's drop
// handler would see a drop without a file. The host reads the files of a drop that came from
// another program (never a drag started inside the page, whose uri-list the page can write)
// and delivers them to the element under the drop point as a drop event carrying the files.
#pragma once

#include <webkit2/webkit2.h>

namespace tarsel::shell {

void forward_file_drops(WebKitWebView* view);

}  // namespace tarsel::shell
