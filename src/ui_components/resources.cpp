/*
 * Resolves data file names against the program's folder, or against a folder set with
 * use_resource_dir, and builds the logo from fav.png. load_logo throws velkora::Error, with the
 * image reader's own message, when the file cannot be read.
 */
#include "ui_components/resources.h"

#include "common/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

namespace velkora::ui {
namespace {

QString resource_dir_override;

} // namespace

QString resource_path(const QString& name)
{
    const QString dir = resource_dir_override.isEmpty() ? QCoreApplication::applicationDirPath()
                                                        : resource_dir_override;
    return QDir(dir).filePath(name);
}

void use_resource_dir(const QString& dir)
{
    resource_dir_override = dir;
}

QPixmap load_logo(int side)
{
    const QString path = resource_path(QStringLiteral("fav.png"));
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) {
        throw Error("cannot read " + path.toStdString() + ": " +
                    reader.errorString().toStdString());
    }
    // KeepAspectRatio fits the image inside the square rather than filling it. For example, a
    // 200×100 image at side 64 becomes 64×32.
    return QPixmap::fromImage(
        image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace velkora::ui
