// SPDX-License-Identifier: MIT
// What only the Qt backend offers, for tests and tools that look at the real
// widgets: the widget behind a form or control, and refused posts.
#pragma once

#include "yav/forms.h"

class QWidget;

namespace yav::forms::qt {

// The widget that shows a form or a control; null for an unknown object.
QWidget* WidgetOf(const TComponent& component);

// The next `count` calls of PostMessageA to a live window fail as a full
// message queue would, without queuing anything.
void RefuseNextPosts(int count);

}  // namespace yav::forms::qt
