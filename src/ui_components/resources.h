// The data files shipped beside the program (fav.png, fav.ico) and the logo built from them.
#pragma once

#include <QPixmap>
#include <QString>

namespace velkora::ui {

/// Full path of the data file `name`: in the folder that holds the program, or in the folder
/// given to use_resource_dir.
[[nodiscard]] QString resource_path(const QString& name);

/// Makes resource_path look in `dir` (tests); empty text restores the program's folder.
void use_resource_dir(const QString& dir);

/// fav.png scaled to `side` × `side`. Throws velkora::Error naming the file and the cause.
[[nodiscard]] QPixmap load_logo(int side);

} // namespace velkora::ui
