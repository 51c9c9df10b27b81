// Draws the program's logo with QPainter and writes it as fav.png (256 × 256, the logo) and
// fav.ico (32 × 32, the window icon) into the folder given as the only argument.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr int logo_side = 256;
constexpr int icon_side = 32;

// A red rounded square with a white "V" and a round punch between its arms: drawn on a
// 100 × 100 grid and scaled, so every size comes from the same shapes.
QImage draw_logo(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 100.0, side / 100.0);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xfa, 0x19, 0x00));
    painter.drawRoundedRect(QRectF(4, 4, 92, 92), 22, 22);

    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawEllipse(QPointF(50, 50), 34, 34);

    QPainterPath v;
    v.moveTo(28, 32);
    v.lineTo(50, 73);
    v.lineTo(72, 32);
    painter.setPen(QPen(Qt::white, 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(v);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(50, 33), 6.5, 6.5);
    return image;
}

bool write(const QImage& image, const QString& path, const char* format)
{
    QImageWriter writer(path, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <resources folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool ok =
        write(draw_logo(logo_side), folder + "/fav.png", "png") &&
        write(draw_logo(icon_side * 4)
                  .scaled(icon_side, icon_side, Qt::KeepAspectRatio, Qt::SmoothTransformation),
              folder + "/fav.ico", "ico");
    return ok ? 0 : 1;
}
