#pragma once
// Everything a store or a view of the program needs from the UI layer.

#include "quillset/gui/app_context.h"
#include "quillset/gui/element.h"
#include "quillset/gui/entity.h"
#include "quillset/gui/task.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"
