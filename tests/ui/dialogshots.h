// The setup dialogs' pictures for ravenpost-screenshots: every tab of each.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ravenpost::test {

struct UiWorld;

// Renders the dialogs over `world` with `save` (widget, folder, name).
bool SaveSetupDialogs(UiWorld& world, const QString& folder,
                      const std::function<bool(QWidget*, const QString&, const QString&)>& save);

}  // namespace ravenpost::test
