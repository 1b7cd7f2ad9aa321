// Paints the updater's artwork: the four banners, the strip tile, the indicator squares, the
// window icon and the executable's icon group. The generated files are committed, so the
// build never runs this; run it again after changing a picture:
//
//   cmake --build <build dir> --target make_artwork
//   QT_QPA_PLATFORM=offscreen <build dir>/updater/resources/make_artwork
//       updater/resources updater/app     (one command line, from the repository's root)
//
// Every random choice comes from a fixed seed, so a run repaints the same pictures.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The scenes below mix these constants with literal coordinates, such as the castle at x 500 and
// the planet at (470, 78), so a new banner size means laying the pictures out again.
constexpr int bannerWidth = 600;
constexpr int bannerHeight = 127;

// A ridge line across the banner by midpoint displacement: height above the bottom edge for
// every x.
std::vector<double> Ridge(unsigned seed, double base, double amplitude, double roughness)
{
    // Each value drawn moves the sequence on, so adding or reordering draws reshapes the ridge
    // even when the seed stays the same.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // The size has to be a power of two: step is halved down to 2, and step / 2 must land on a
    // whole index at each pass. The vector holds one more element so that both ends exist.
    const int size = 1024;
    std::vector<double> h(size + 1, base);
    h[0] = base + unit(random) * amplitude * 0.5;
    h[size] = base + unit(random) * amplitude * 0.5;
    double spread = amplitude;
    // Coarse to fine: the first pass sets h[512] from h[0] and h[1024], the next sets h[256] and
    // h[768], and the last fills the odd indices. A midpoint may read its two neighbours because
    // earlier passes have already set them.
    for (int step = size; step > 1; step /= 2) {
        for (int i = step / 2; i < size; i += step)
            h[i] = (h[i - step / 2] + h[i + step / 2]) / 2 + unit(random) * spread;
        // A roughness below 1 makes the finer bumps smaller: amplitude 22 with roughness 0.56
        // gives offsets of up to 22, then 12.3, then 6.9. Nothing clamps the sum, so a height may
        // stray well away from base.
        spread *= roughness;
    }
    // The line has 601 entries, so x == bannerWidth is a valid index. Resampling rounds down: x
    // 300 reads h[512] and x 600 reads h[1024].
    std::vector<double> line(bannerWidth + 1);
    for (int x = 0; x <= bannerWidth; ++x)
        line[x] = h[x * size / bannerWidth];
    return line;
}

// Turns heights into a closed shape that reaches down to the bottom edge. Heights are measured
// upwards while y grows downwards, hence the subtraction. It expects one height per x from 0 to
// bannerWidth, as Ridge returns them.
QPainterPath RidgePath(const std::vector<double> &heights)
{
    QPainterPath path;
    path.moveTo(0, bannerHeight);
    for (int x = 0; x < int(heights.size()); ++x)
        path.lineTo(x, bannerHeight - heights[x]);
    path.lineTo(bannerWidth, bannerHeight);
    path.closeSubpath();
    return path;
}

void FillRidge(QPainter &p, const QPainterPath &ridge, const QColor &top, const QColor &bottom)
{
    // The gradient starts at the highest crest of the whole ridge, so lower crests begin some way
    // towards the bottom colour.
    QLinearGradient gradient(0, ridge.boundingRect().top(), 0, bannerHeight);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillPath(ridge, gradient);
}

// Light caught by a ridge's crest, and mist settling at its foot.
void RimLight(QPainter &p, const std::vector<double> &heights, const QColor &light)
{
    // An open line is built here instead of reusing RidgePath, whose closed outline would also put
    // light along the sides and the bottom edge.
    QPainterPath crest;
    crest.moveTo(0, bannerHeight - heights[0]);
    for (int x = 1; x < int(heights.size()); ++x)
        crest.lineTo(x, bannerHeight - heights[x]);
    p.strokePath(crest, QPen(light, 1.2));
}

// The colour's own alpha is the strongest the mist gets, reached at 60% of the band; both edges
// fade to nothing. With top 78 and height 26 the peak lies at y 93.6.
void Mist(QPainter &p, double top, double height, const QColor &colour)
{
    QLinearGradient mist(0, top, 0, top + height);
    QColor clear = colour;
    clear.setAlpha(0);
    mist.setColorAt(0, clear);
    mist.setColorAt(0.6, colour);
    mist.setColorAt(1, clear);
    p.fillRect(QRectF(0, top, bannerWidth, height), mist);
}

// Has to be painted first: a new QImage holds uninitialised pixels, and the opaque stops passed by
// the banners overwrite each of them.
void Sky(QPainter &p, std::initializer_list<std::pair<double, QColor>> stops)
{
    QLinearGradient gradient(0, 0, 0, bannerHeight);
    for (const auto &stop : stops)
        gradient.setColorAt(stop.first, stop.second);
    p.fillRect(0, 0, bannerWidth, bannerHeight, gradient);
}

// Leaves the painter without a pen and with this gradient as its brush. The banners count on the
// missing pen when they draw a sun or moon right afterwards, and they set their own brush before
// doing so.
void Glow(QPainter &p, QPointF centre, double radius, QColor colour)
{
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, colour);
    colour.setAlpha(0);
    gradient.setColorAt(1, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(centre, radius, radius);
}

void Stars(QPainter &p, unsigned seed, int count, double maxY)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0, bannerWidth);
    std::uniform_real_distribution<double> y(0, maxY);
    std::uniform_int_distribution<int> alpha(60, 255);
    std::uniform_real_distribution<double> size(0.4, 1.3);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const QPointF at(x(random), y(random));
        const double r = size(random);
        // Fewer stars near the horizon, where the sky is brighter.
        const int a = int(alpha(random) * (1.0 - at.y() / maxY * 0.8));
        // Halfway down to maxY the factor is 0.6, so a drawn alpha of 200 becomes 120; at maxY
        // about a fifth is left.
        p.setBrush(QColor(255, 250, 235, a));
        p.drawEllipse(at, r, r);
        // Radii run from 0.4 to 1.3, so about one star in six gets a halo. Glow replaces the
        // brush, which the next round sets again.
        if (r > 1.15)
            Glow(p, at, 4, QColor(255, 240, 210, a / 3));
    }
}

// The game's name with a gold face, a dark rim and a warm halo.
void Title(QPainter &p, const QString &text, QPointF at, int pixelSize, const QString &subtitle)
{
    // The text becomes a path because it is stroked several times and filled with a gradient. The
    // point given is the left end of the baseline, so the letters rise above it.
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setBold(true);
    font.setPixelSize(pixelSize);
    font.setLetterSpacing(QFont::PercentageSpacing, 112);
    QPainterPath path;
    path.addText(at, font, text);

    // Four translucent strokes, 9, 7, 5 and 3 wide, lie on top of each other. Near the letters all
    // four add up, at the outer rim just the widest counts, and that makes the halo fade outwards.
    for (int width = 9; width >= 3; width -= 2) {
        p.strokePath(
            path,
            QPen(QColor(255, 170, 60, 22), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    // A stroke is centred on the outline, so the gold fill painted later hides its inner half and
    // about 1.2 pixels of dark rim stay visible. Filling first would let the rim eat into the
    // letters.
    p.strokePath(path,
                 QPen(QColor(30, 14, 4, 230), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The gradient is fitted to the letters' real bounds, so the whole run of gold tones shows at
    // whatever pixel size is used.
    const QRectF box = path.boundingRect();
    QLinearGradient gold(0, box.top(), 0, box.bottom());
    gold.setColorAt(0.0, QColor(255, 246, 200));
    gold.setColorAt(0.45, QColor(240, 190, 80));
    gold.setColorAt(0.55, QColor(196, 128, 36));
    gold.setColorAt(1.0, QColor(255, 214, 120));
    p.fillPath(path, gold);

    if (subtitle.isEmpty())
        return;
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setBold(true);
    // A quarter of the title's size, but at least 9 pixels: 46 gives 11, while 34 would give 8 and
    // is raised to 9.
    small.setPixelSize(std::max(9, pixelSize / 4));
    small.setLetterSpacing(QFont::PercentageSpacing, 160);
    QPainterPath line;
    // The subtitle's baseline lies its own pixel size plus 5 below the title's: for a title at y
    // 72 with a size of 46 that is 72 + 11 + 5 = 88.
    line.addText(QPointF(at.x() + 2, at.y() + small.pixelSize() + 5), small, subtitle);
    p.strokePath(line, QPen(QColor(0, 0, 0, 170), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(line, QColor(236, 226, 205));
}

void Caption(QPainter &p, const QString &text, QPointF at)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setItalic(true);
    font.setBold(true);
    font.setPixelSize(13);
    QPainterPath path;
    path.addText(at, font, text);
    // As in Title, the dark stroke goes under the fill, so half its width shows as a border that
    // keeps the words readable on a busy picture.
    p.strokePath(path, QPen(QColor(0, 0, 0, 190), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(path, QColor(250, 240, 220));
}

// Darkens the left 70 columns and the bottom 18 rows of what is already painted. The banners call
// it after the scenery and before Title and Caption, so the lettering keeps its full brightness.
void Vignette(QPainter &p)
{
    QLinearGradient left(0, 0, 70, 0);
    left.setColorAt(0, QColor(0, 0, 0, 110));
    left.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(0, 0, 70, bannerHeight, left);
    QLinearGradient bottom(0, bannerHeight - 18, 0, bannerHeight);
    bottom.setColorAt(0, QColor(0, 0, 0, 0));
    bottom.setColorAt(1, QColor(0, 0, 0, 140));
    p.fillRect(0, bannerHeight - 18, bannerWidth, 18, bottom);
}

// A castle on a crag: keep, towers with pointed roofs, lit windows.
void Castle(QPainter &p, double x, double ground, const QColor &colour)
{
    // x is the left side of the main block and ground the y of its foot, but the shape reaches
    // further: roofs and towers span x - 12 to x + 58 and rise to ground - 82. For x 500 and
    // ground 88 that is 488 to 558, with the tip at y 6.
    QPainterPath castle;
    castle.addRect(x, ground - 34, 46, 34);
    castle.addRect(x + 14, ground - 58, 18, 24);
    castle.addRect(x - 10, ground - 46, 12, 46);
    castle.addRect(x + 44, ground - 50, 12, 50);
    // Adds a triangle to the shared castle path, overhanging the tower by 2 on both sides; base is
    // the y of the tower's top.
    auto roof = [&](double left, double width, double base, double height) {
        QPainterPath r;
        r.moveTo(left - 2, base);
        r.lineTo(left + width / 2, base - height);
        r.lineTo(left + width + 2, base);
        r.closeSubpath();
        castle.addPath(r);
    };
    roof(x - 10, 12, ground - 46, 18);
    roof(x + 44, 12, ground - 50, 20);
    roof(x + 14, 18, ground - 58, 24);
    // Five battlements, 5 wide and 9 apart, sit on the main block's top edge at ground - 34.
    for (int i = 0; i < 5; ++i)
        castle.addRect(x + 2 + i * 9, ground - 38, 5, 4);
    // The side towers overlap the main block by 2 pixels. Under the default odd-even rule those
    // strips would be left as holes.
    castle.setFillRule(Qt::WindingFill);
    p.fillPath(castle, colour);
    p.setPen(Qt::NoPen);
    const QColor lamp(255, 196, 90);
    for (const QPointF w :
         {QPointF(x + 21, ground - 48), QPointF(x + 6, ground - 24), QPointF(x + 30, ground - 20),
          QPointF(x - 6, ground - 34), QPointF(x + 48, ground - 38)}) {
        // The halo is centred on the window and painted before it, so the lamp itself stays a
        // clear, flat colour.
        Glow(p, w + QPointF(1, 2), 6, QColor(255, 170, 60, 90));
        p.fillRect(QRectF(w, QSizeF(2.2, 4)), lamp);
    }
}

// Scatters small two-arc birds over the area. It leaves its pen set and the brush off; the banners
// go on with fills and with strokes that bring their own pen, but a plain drawEllipse added after
// it would come out as an outline.
void Birds(QPainter &p, unsigned seed, QRectF area, int count, const QColor &colour)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(area.left(), area.right());
    std::uniform_real_distribution<double> y(area.top(), area.bottom());
    std::uniform_real_distribution<double> span(2.5, 5.0);
    p.setPen(QPen(colour, 1.1, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        const QPointF c(x(random), y(random));
        const double s = span(random);
        QPainterPath bird;
        bird.moveTo(c.x() - s, c.y() - s * 0.4);
        // Both wings meet at the body point c, and their control points lie above it, which bends
        // each wing into an arch.
        bird.quadTo(c.x() - s * 0.4, c.y() - s * 0.6, c.x(), c.y());
        bird.quadTo(c.x() + s * 0.4, c.y() - s * 0.6, c.x() + s, c.y() - s * 0.4);
        p.drawPath(bird);
    }
}

// Pines along a ridge line: a trunk and three stacked triangles each.
void Pines(QPainter &p, unsigned seed, const std::vector<double> &ridge, int count,
           double minHeight, double maxHeight, const QColor &colour)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0, bannerWidth);
    std::uniform_real_distribution<double> height(minHeight, maxHeight);
    QPainterPath trees;
    // The tiers of one pine overlap, and so do neighbouring pines; winding fill merges them into
    // one silhouette where odd-even would cut holes.
    trees.setFillRule(Qt::WindingFill);
    for (int i = 0; i < count; ++i) {
        const double cx = x(random);
        const double h = height(random);
        // The foot is sunk 2 pixels below the ridge line so that no gap shows on a slope. The
        // clamp keeps the index inside a ridge of bannerWidth + 1 heights.
        const double base = bannerHeight - ridge[std::clamp(int(cx), 0, bannerWidth)] + 2;
        const double w = h * 0.36;
        // Lower tiers are wider and start further down. For h 20 and base 100, tier 0 spans y 80
        // to 95 with a half width of 3.24, and tier 2 spans 88.8 to 98.2 with 7.27.
        for (int tier = 0; tier < 3; ++tier) {
            const double top = base - h + tier * h * 0.22;
            const double bottom = base - h * 0.25 + tier * h * 0.08;
            const double half = w * (0.45 + tier * 0.28);
            QPainterPath t;
            t.moveTo(cx, top);
            t.lineTo(cx + half, bottom);
            t.lineTo(cx - half, bottom);
            t.closeSubpath();
            trees.addPath(t);
        }
        trees.addRect(cx - 0.8, base - h * 0.3, 1.6, h * 0.3);
    }
    p.fillPath(trees, colour);
}

// Declared ahead because Banner1 paints the squares into its picture, while the definition follows
// the banners.
void IndicatorSquare(QPainter &p, int x, int y, bool selected);

// Sunset scene, painted strictly from back to front: sky, sun, clouds, then ridges whose base
// drops from 52 to 12 as their colours darken. Moving a step changes what covers what.
QImage Banner1()
{
    QImage image(bannerWidth, bannerHeight, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Sky(p,
        {{0.0, QColor(34, 20, 62)},
         {0.35, QColor(112, 44, 86)},
         {0.62, QColor(222, 98, 64)},
         {0.8, QColor(252, 176, 86)},
         {1.0, QColor(255, 222, 150)}});
    Stars(p, 11, 60, 40);
    Glow(p, QPointF(402, 84), 120, QColor(255, 190, 110, 150));
    Glow(p, QPointF(402, 84), 30, QColor(255, 246, 214, 255));
    // The disk gets no outline because the Glow calls above switched the pen off.
    p.setBrush(QColor(255, 248, 228));
    p.drawEllipse(QPointF(402, 84), 15, 15);

    // Thin cloud bands lit from below.
    for (int i = 0; i < 5; ++i) {
        // Each band is shorter, lower and fainter than the one before: the first runs from x 120
        // to 420 at y 46 with a peak alpha of 70, the last from 360 to 540 at y 74 with 30.
        QLinearGradient band(0, 0, bannerWidth, 0);
        band.setColorAt(0, QColor(255, 150, 120, 0));
        band.setColorAt(0.5, QColor(255, 170, 130, 70 - i * 10));
        band.setColorAt(1, QColor(255, 150, 120, 0));
        p.setBrush(band);
        p.drawRoundedRect(QRectF(120 + i * 60, 46 + i * 7, 300 - i * 30, 3), 1.5, 1.5);
    }

    const auto farRange = Ridge(3, 52, 22, 0.56);
    FillRidge(p, RidgePath(farRange), QColor(150, 78, 110), QColor(110, 60, 96));
    RimLight(p, farRange, QColor(255, 190, 140, 120));
    Mist(p, 78, 26, QColor(240, 140, 120, 70));
    const auto midRange = Ridge(7, 38, 18, 0.55);
    FillRidge(p, RidgePath(midRange), QColor(84, 40, 78), QColor(62, 30, 64));
    RimLight(p, midRange, QColor(255, 150, 120, 90));
    Mist(p, 94, 22, QColor(200, 100, 120, 60));
    const auto crag = Ridge(21, 26, 12, 0.5);
    FillRidge(p, RidgePath(crag), QColor(40, 18, 42), QColor(26, 12, 30));
    // The castle stands on a spur of rock above the valley.
    QPainterPath spur;
    // The flat top from (488, 88) to (560, 86) carries the castle drawn at x 500, so the two have
    // to be moved together. The fill matches the crag's bottom colour, which lets the rock grow
    // out of it.
    spur.moveTo(462, bannerHeight);
    spur.cubicTo(476, 110, 482, 96, 488, 88);
    spur.lineTo(560, 86);
    spur.cubicTo(566, 100, 574, 112, 592, bannerHeight);
    spur.closeSubpath();
    p.fillPath(spur, QColor(26, 12, 30));
    Castle(p, 500, 88, QColor(22, 10, 24));
    Birds(p, 5, QRectF(250, 20, 120, 30), 7, QColor(40, 18, 40, 200));
    // The nearest ridge comes after the castle and the spur, so it can cover the foot of the rock.
    FillRidge(p, RidgePath(Ridge(29, 12, 7, 0.6)), QColor(16, 8, 18), QColor(8, 4, 10));
    Vignette(p);
    Title(p, QStringLiteral("ZEY"), QPointF(70, 72), 46, QStringLiteral("ONLINE"));
    // Four squares at x 5, 19, 33 and 47 with the first one selected; they become part of the
    // picture itself and go last so that nothing darkens them.
    for (int n = 0; n < 4; ++n)
        IndicatorSquare(p, 5 + 14 * n, 4, n == 0);
    return image;
}

// Northern night scene, again from back to front. The moon's x of 118 is repeated in the
// reflection on the lake, so both must change together.
QImage Banner2()
{
    QImage image(bannerWidth, bannerHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Sky(p, {{0.0, QColor(4, 8, 26)}, {0.55, QColor(14, 34, 72)}, {1.0, QColor(36, 82, 112)}});
    Stars(p, 23, 220, 90);

    // Aurora: a few soft, wavy curtains.
    for (int band = 0; band < 3; ++band) {
        QPainterPath curtain;
        const double base = 30 + band * 12;
        curtain.moveTo(0, base);
        for (int x = 0; x <= bannerWidth; x += 10)
            curtain.lineTo(x, base + 10 * std::sin(x / (60.0 + band * 17) + band));
        for (int x = bannerWidth; x >= 0; x -= 10)
            curtain.lineTo(x, base - 22 + 6 * std::sin(x / 45.0 + band * 2));
        curtain.closeSubpath();
        // The light is transparent at both ends and strongest at 70% of the way down, so the
        // curtain has no hard border; each further band is 15 alpha steps weaker.
        QLinearGradient light(0, base - 25, 0, base + 10);
        light.setColorAt(0, QColor(60, 255, 170, 0));
        light.setColorAt(0.7, QColor(70, 240, 170, 70 - band * 15));
        light.setColorAt(1, QColor(120, 255, 220, 0));
        p.fillPath(curtain, light);
    }

    Glow(p, QPointF(118, 36), 48, QColor(190, 220, 255, 90));
    p.setBrush(QColor(236, 242, 255));
    p.drawEllipse(QPointF(118, 36), 11, 11);
    p.setBrush(QColor(200, 212, 236));
    p.drawEllipse(QPointF(114, 33), 2.5, 2.5);
    p.drawEllipse(QPointF(122, 40), 1.8, 1.8);

    const auto far = Ridge(41, 52, 28, 0.55);
    FillRidge(p, RidgePath(far), QColor(58, 88, 132), QColor(26, 44, 72));
    // Snow caps: the far ridge again, lit only near its crest.
    {
        // The whole ridge is filled again, but the gradient is fully transparent 22 pixels below
        // the highest crest and stays so beyond its end. Slopes and peaks lower than that keep
        // their rock colour.
        QPainterPath snow = RidgePath(far);
        const double crest = RidgePath(far).boundingRect().top();
        QLinearGradient cap(0, crest, 0, crest + 22);
        cap.setColorAt(0, QColor(210, 230, 255, 170));
        cap.setColorAt(1, QColor(210, 230, 255, 0));
        p.fillPath(snow, cap);
    }
    const auto mid = Ridge(43, 30, 10, 0.5);
    FillRidge(p, RidgePath(mid), QColor(14, 30, 50), QColor(10, 22, 38));
    Pines(p, 44, mid, 70, 14, 30, QColor(8, 18, 30));

    // Lake with the moon's path on it.
    QLinearGradient lake(0, bannerHeight - 22, 0, bannerHeight);
    lake.setColorAt(0, QColor(28, 64, 96));
    lake.setColorAt(1, QColor(8, 20, 36));
    // Covers the bottom 22 rows and with them the foot of the middle ridge and its pines, so it
    // has to follow them.
    p.fillRect(QRectF(0, bannerHeight - 22, bannerWidth, 22), lake);
    std::mt19937 random(45);
    std::uniform_real_distribution<double> jitter(-10, 10);
    // Ten glints from y 106 to 125.8, widening from 8 to 30.5 before the jitter and fading from
    // alpha 150 to 60. The jitter takes off at most 5, so even the first row keeps a positive
    // width.
    for (int row = 0; row < 10; ++row) {
        const double y = bannerHeight - 21 + row * 2.2;
        const double w = 8 + row * 2.5 + jitter(random) * 0.5;
        p.fillRect(QRectF(118 - w / 2 + jitter(random) * 0.3, y, w, 0.9),
                   QColor(220, 232, 255, 150 - row * 10));
    }
    const auto shore = Ridge(47, 10, 4, 0.6);
    // Here the pines go before their ridge: the shore has the same colour and swallows the trunk
    // feet, leaving a single dark silhouette.
    Pines(p, 48, shore, 26, 24, 46, QColor(2, 6, 12));
    FillRidge(p, RidgePath(shore), QColor(2, 6, 12), QColor(2, 6, 12));
    Vignette(p);
    Title(p, QStringLiteral("ZEY"), QPointF(406, 62), 34, QStringLiteral("LES TERRES DU NORD"));
    Caption(p, QStringLiteral("Nouvelle r\u00e9gion : Ysild"), QPointF(408, 106));
    return image;
}

// Space scene. The ringed planet is built in three layers, and the city's towers are drawn from
// their own random sequence, separate from the ground's.
QImage Banner3()
{
    QImage image(bannerWidth, bannerHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Sky(p, {{0.0, QColor(6, 4, 18)}, {1.0, QColor(20, 10, 40)}});
    // Nebula clouds.
    Glow(p, QPointF(180, 40), 140, QColor(150, 40, 160, 90));
    Glow(p, QPointF(300, 90), 120, QColor(40, 90, 200, 80));
    Glow(p, QPointF(90, 100), 90, QColor(220, 70, 120, 60));
    Stars(p, 61, 260, bannerHeight);

    // A ringed planet rising on the right.
    const QPointF centre(470, 78);
    const double radius = 58;
    // Between save and restore the origin is the planet's centre and the axes are tilted by 14
    // degrees, so ring, disk and bands can be described as if they were level.
    p.save();
    p.translate(centre);
    p.rotate(-14);
    QPainterPath backRing;
    backRing.addEllipse(QPointF(0, 0), radius * 1.9, radius * 0.42);
    QPainterPath innerRing;
    innerRing.addEllipse(QPointF(0, 0), radius * 1.45, radius * 0.28);
    // Cutting the smaller ellipse out of the larger leaves a flat ring. Its hole is 84.1 wide from
    // the centre against the planet's 58, so sky shows between the two at the sides.
    const QPainterPath ring = backRing - innerRing;
    QPainterPath upperHalf;
    upperHalf.addRect(-200, -100, 400, 100);
    // The far half of the ring goes under the planet and the near half is painted after it; this
    // order is what makes the ring pass around the body. The two rectangles are simply large
    // enough to hold either half.
    p.fillPath(ring & upperHalf, QColor(196, 170, 140, 150));
    QRadialGradient body(QPointF(-radius * 0.4, -radius * 0.5), radius * 1.6);
    body.setColorAt(0, QColor(255, 206, 150));
    body.setColorAt(0.45, QColor(204, 110, 70));
    body.setColorAt(1, QColor(40, 14, 20));
    p.setBrush(body);
    p.drawEllipse(QPointF(0, 0), radius, radius);
    // Bands across the planet, clipped to its disk.
    QPainterPath disk;
    disk.addEllipse(QPointF(0, 0), radius, radius);
    p.setClipPath(disk);
    for (int i = -4; i <= 4; ++i) {
        // The remainder of a negative odd number is -1 in C++, so odd bands above the middle are
        // 1.5 high, odd ones below it 5.5 and even ones 3.5.
        p.fillRect(QRectF(-radius, i * 12.0 - 2, radius * 2, 3.5 + (i % 2) * 2),
                   QColor(120, 50, 40, 60));
    }
    // The near half of the ring reaches far outside the disk, so the clip must go before it is
    // painted.
    p.setClipping(false);
    QPainterPath lowerHalf;
    lowerHalf.addRect(-200, 0, 400, 100);
    p.fillPath(ring & lowerHalf, QColor(226, 200, 160, 200));
    p.restore();

    // A small moon and a ship leaving a trail.
    p.setBrush(QColor(170, 180, 200));
    p.drawEllipse(QPointF(352, 24), 5, 5);
    // The gradient runs between the same two points as the line below, so the trail is invisible
    // at its tail and brightest at the ship.
    QLinearGradient trail(190, 34, 262, 22);
    trail.setColorAt(0, QColor(120, 220, 255, 0));
    trail.setColorAt(1, QColor(160, 240, 255, 220));
    p.setPen(QPen(QBrush(trail), 1.6));
    p.drawLine(QPointF(190, 34), QPointF(262, 22));
    p.setPen(Qt::NoPen);
    Glow(p, QPointF(263, 22), 6, QColor(200, 250, 255, 220));

    // A city on a moon's surface: towers with lit windows.
    const auto ground = Ridge(63, 12, 5, 0.5);
    FillRidge(p, RidgePath(ground), QColor(26, 20, 46), QColor(10, 8, 20));
    std::mt19937 random(64);
    std::uniform_real_distribution<double> towerHeight(16, 44);
    std::uniform_real_distribution<double> towerWidth(6, 14);
    std::uniform_int_distribution<int> lit(0, 5);
    double x = 20;
    while (x < 330) {
        const double w = towerWidth(random);
        // Towers shrink away from x 180: there the factor is 1, at x 20 it is about 0.38 and near
        // x 330 about 0.42, so the height stays positive over the loop's range.
        const double h = towerHeight(random) * (1.0 - std::abs(x - 180) / 260.0);
        // x stays below 330 here, well inside the ridge's 601 heights; the extra 3 pixels sink the
        // tower into the ground.
        const double base = bannerHeight - ground[int(x)] + 3;
        QPainterPath tower;
        tower.addRect(x, base - h, w, h);
        // A thin spike on the roof, 6 high, as a second outline in the tower's path; filling
        // closes it by itself.
        tower.moveTo(x + w / 2, base - h - 6);
        tower.lineTo(x + w / 2 + 0.6, base - h);
        tower.lineTo(x + w / 2 - 0.6, base - h);
        p.fillPath(tower, QColor(12, 10, 26));
        for (double wy = base - h + 3; wy < base - 3; wy += 4) {
            for (double wx = x + 1.5; wx < x + w - 2; wx += 3) {
                // One window in six is lit. A value is drawn for dark windows too, so changing a
                // tower's size shifts the random choices for everything after it.
                if (lit(random) == 0)
                    p.fillRect(QRectF(wx, wy, 1.4, 1.6), QColor(120, 230, 255, 200));
            }
        }
        // Leaves a gap of 4 to about 6.7 pixels before the next tower.
        x += w + 2 + towerWidth(random) / 3;
    }
    Glow(p, QPointF(180, bannerHeight - 10), 80, QColor(80, 200, 255, 40));
    Vignette(p);
    Title(p, QStringLiteral("ZEY"), QPointF(70, 62), 34, QStringLiteral("HORIZONS STELLAIRES"));
    Caption(p, QStringLiteral("Extension disponible"), QPointF(72, 102));
    return image;
}

// Desert scene with the layers from back to front; the ruins and the dragon come after the dunes,
// and the nearest ridge comes last and hides the ground in front.
QImage Banner4()
{
    QImage image(bannerWidth, bannerHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Sky(p,
        {{0.0, QColor(70, 30, 20)},
         {0.45, QColor(190, 90, 40)},
         {0.8, QColor(250, 180, 90)},
         {1.0, QColor(255, 216, 150)}});
    Glow(p, QPointF(300, 104), 170, QColor(255, 230, 160, 150));
    p.setBrush(QColor(255, 244, 210));
    p.drawEllipse(QPointF(300, 104), 22, 22);

    // Dunes in layers.
    const auto farDunes = Ridge(81, 36, 10, 0.45);
    FillRidge(p, RidgePath(farDunes), QColor(206, 120, 70), QColor(170, 90, 52));
    RimLight(p, farDunes, QColor(255, 220, 160, 140));
    Mist(p, 88, 20, QColor(255, 200, 140, 60));
    const auto dunes = Ridge(83, 24, 9, 0.42);
    FillRidge(p, RidgePath(dunes), QColor(150, 72, 40), QColor(110, 52, 30));
    RimLight(p, dunes, QColor(255, 190, 120, 110));

    // Ruined colonnade with a broken architrave.
    const QColor stone(64, 28, 20);
    QPainterPath ruins;
    // Bases and capitals overlap their columns, and two capitals, reaching ground - 59 and ground
    // - 61, cut into the architrave, whose underside is at ground - 58. Winding fill keeps these
    // places solid.
    ruins.setFillRule(Qt::WindingFill);
    const double ground = bannerHeight - 22;
    const double heights[] = {52, 56, 40, 58, 24, 50};
    for (int i = 0; i < 6; ++i) {
        // Columns stand 22 apart from x 382 on, and the differing heights make some of them broken
        // stumps. The list must hold as many heights as the loop has rounds.
        const double cx = 382 + i * 22;
        ruins.addRect(cx, ground - heights[i], 9, heights[i]);
        ruins.addRect(cx - 2, ground - heights[i] - 3, 13, 3);
        ruins.addRect(cx - 2, ground - 3, 13, 3);
    }
    ruins.addRect(378, ground - 64, 70, 6);
    QPainterPath piece;
    piece.moveTo(448, ground - 64);
    piece.lineTo(470, ground - 62);
    piece.lineTo(466, ground - 58);
    piece.lineTo(448, ground - 58);
    piece.closeSubpath();
    ruins.addPath(piece);
    p.fillPath(ruins, stone);

    // A dragon gliding above the ruins.
    p.save();
    // The outline is given around its own origin and then moved and enlarged: x from -66 to 52
    // ends up at about 177 to 307 in the banner.
    p.translate(250, 40);
    p.scale(1.1, 1.1);
    // Body, horns, wings and tail share one path, so the translucent colour is laid down once.
    // Filled one by one, the parts would show darker patches where they overlap.
    QPainterPath dragon;
    dragon.setFillRule(Qt::WindingFill);
    // Body from the tail tip on the left to the head on the right.
    dragon.moveTo(-58, 14);
    dragon.cubicTo(-40, 4, -24, 12, -8, 6);
    dragon.cubicTo(6, 0, 18, 2, 28, -4);
    dragon.cubicTo(34, -8, 38, -10, 44, -9);
    dragon.lineTo(52, -6);
    dragon.lineTo(44, -4);
    dragon.cubicTo(36, -2, 30, 4, 22, 8);
    dragon.cubicTo(8, 13, -8, 14, -22, 13);
    dragon.cubicTo(-34, 12, -46, 14, -58, 14);
    dragon.closeSubpath();
    // Horns.
    dragon.moveTo(41, -9);
    dragon.lineTo(36, -16);
    dragon.lineTo(44, -10);
    dragon.closeSubpath();
    // Near wing, raised, with three finger bones.
    dragon.moveTo(-6, 6);
    dragon.cubicTo(-10, -14, -4, -30, 10, -40);
    dragon.cubicTo(8, -30, 14, -26, 12, -22);
    dragon.cubicTo(18, -26, 22, -24, 22, -18);
    dragon.cubicTo(26, -20, 30, -16, 26, -10);
    dragon.cubicTo(20, -2, 12, 2, 10, 4);
    dragon.closeSubpath();
    // Far wing, behind the body.
    dragon.moveTo(-14, 8);
    dragon.cubicTo(-26, -6, -40, -16, -56, -18);
    dragon.cubicTo(-46, -10, -44, -4, -38, 0);
    dragon.cubicTo(-32, 0, -28, 4, -24, 8);
    dragon.closeSubpath();
    // Tail spade.
    dragon.moveTo(-58, 14);
    dragon.lineTo(-66, 8);
    dragon.lineTo(-64, 16);
    dragon.closeSubpath();
    p.fillPath(dragon, QColor(50, 20, 16, 230));
    p.restore();

    Birds(p, 85, QRectF(120, 50, 60, 20), 4, QColor(60, 24, 16, 180));
    const auto near = Ridge(87, 10, 5, 0.5);
    FillRidge(p, RidgePath(near), QColor(84, 36, 22), QColor(44, 18, 12));
    Vignette(p);
    Title(p, QStringLiteral("ZEY"), QPointF(70, 62), 34, QStringLiteral("LES SABLES D'ASHRA"));
    Caption(p, QStringLiteral("\u00c9v\u00e9nement : la chasse au dragon"), QPointF(72, 102));
    return image;
}

// An indicator square: light rim, red (selected) or black face with a soft highlight.
void IndicatorSquare(QPainter &p, int x, int y, bool selected)
{
    // Antialiasing is switched off for crisp pixel edges, and save and restore hand the caller's
    // setting back, since Banner1 goes on using the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(x, y, 10, 10, QColor(222, 222, 214));
    const QColor face = selected ? QColor(196, 18, 22) : QColor(12, 12, 14);
    const QColor light = selected ? QColor(250, 96, 80) : QColor(70, 70, 76);
    QLinearGradient gradient(0, y + 1, 0, y + 9);
    gradient.setColorAt(0, light);
    gradient.setColorAt(1, face);
    p.fillRect(x + 1, y + 1, 8, 8, gradient);
    p.restore();
}

QImage Indicator(bool selected)
{
    // No fill is needed before painting: the square's opaque rim and face cover all 10 by 10
    // pixels.
    QImage image(10, 10, QImage::Format_RGB32);
    QPainter p(&image);
    IndicatorSquare(p, 0, 0, selected);
    return image;
}

// Dark knurled metal: repeats seamlessly every 12 × 13 pixels.
QImage StripTile()
{
    QImage image(12, 13, QImage::Format_ARGB32);
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 12; ++x) {
            // The base value is 24 to 28, and the two diagonals add 7 or take 5 away, so v stays
            // between 19 and 35 and no channel can leave its range. Pixel (0, 0) lies on both
            // diagonals: 24 + 7 - 5 = 26.
            int v = 24 + (y * 7 + x * 3) % 5;
            if ((x + y) % 6 == 0)
                v += 7;
            // 13 * 6 is a multiple of 6, so it leaves the remainder class alone and just keeps the
            // operand positive when y is larger than x.
            if ((x - y + 13 * 6) % 6 == 0)
                v -= 5;
            image.setPixel(x, y, qRgba(v - 4, v - 2, v + 4, 255));
        }
    }
    return image;
}

// The emblem: a faceted gem on a gold ring with a stylised Z, drawn at any size.
void Emblem(QPainter &p, double size)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size / 2, size / 2);
    // Everything is measured from this radius, which leaves a margin of size / 24: at 48 pixels r
    // is 22, and the gem's 0.78 r leaves a ring about 4.8 wide.
    const double r = size / 2 - size / 24;
    QRadialGradient ring(centre - QPointF(r / 3, r / 3), r * 1.6);
    ring.setColorAt(0, QColor(255, 236, 160));
    ring.setColorAt(0.5, QColor(214, 150, 40));
    ring.setColorAt(1, QColor(110, 60, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(centre, r, r);
    QRadialGradient gem(centre - QPointF(r / 3, r / 2.5), r * 1.2);
    gem.setColorAt(0, QColor(140, 170, 255));
    gem.setColorAt(0.5, QColor(50, 40, 170));
    gem.setColorAt(1, QColor(14, 8, 50));
    p.setBrush(gem);
    p.drawEllipse(centre, r * 0.78, r * 0.78);

    const double s = r * 0.46;
    // The outline runs clockwise from the top left and is symmetric about the centre, so a change
    // to one corner needs the mirrored change opposite. Both bars are 0.38 s thick.
    QPainterPath z;
    z.moveTo(centre.x() - s, centre.y() - s);
    z.lineTo(centre.x() + s, centre.y() - s);
    z.lineTo(centre.x() + s, centre.y() - s * 0.62);
    z.lineTo(centre.x() - s * 0.32, centre.y() + s * 0.62);
    z.lineTo(centre.x() + s, centre.y() + s * 0.62);
    z.lineTo(centre.x() + s, centre.y() + s);
    z.lineTo(centre.x() - s, centre.y() + s);
    z.lineTo(centre.x() - s, centre.y() + s * 0.62);
    z.lineTo(centre.x() + s * 0.32, centre.y() - s * 0.62);
    z.lineTo(centre.x() - s, centre.y() - s * 0.62);
    z.closeSubpath();
    // At 16 pixels the rim would be a 0.4 pixel smear, so small sizes go without; at 48 it is 1.2
    // wide. The fill that follows covers its inner half.
    if (size >= 32)
        p.strokePath(z, QPen(QColor(30, 12, 0), size / 40));
    p.fillPath(z, QColor(255, 224, 130));
}

QImage EmblemImage(int size, bool opaque)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // The emblem is round and leaves the corners untouched, so they must be given a value first.
    // Opaque serves bitmaps without alpha; transparent corners are what IconImage turns into its
    // mask.
    image.fill(opaque ? QColor(20, 16, 34) : QColor(0, 0, 0, 0));
    QPainter p(&image);
    Emblem(p, size);
    return image;
}

// Writes the low byte first on whatever machine this runs. The explicit length matters because the
// value may contain zero bytes.
void Put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void Put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Writes exactly 40 bytes, the size it states in its first field and the one BmpFile counts on for
// its offsets. A positive height means the bottom row comes first, which is the order the pixel
// writers here use.
void InfoHeader(QByteArray &out, int width, int height, int bits, quint32 imageSize,
                quint32 colours)
{
    Put32(out, 40);
    Put32(out, quint32(width));
    Put32(out, quint32(height));
    Put16(out, 1);
    Put16(out, quint16(bits));
    Put32(out, 0); // BI_RGB
    Put32(out, imageSize);
    Put32(out, 2835); // 72 dpi
    Put32(out, 2835);
    Put32(out, colours);
    Put32(out, 0);
}

// Rounds a row up to a multiple of four bytes, as bitmaps require: 10 pixels at 24 bits are 240
// bits, (240 + 31) / 32 is 8, so the row takes 32 bytes.
int RowBytes(int width, int bits)
{
    return ((width * bits + 31) / 32) * 4;
}

// Pixel rows of a BI_RGB bitmap, bottom row first, in 24 or 32 bits per pixel.
QByteArray TrueColourRows(const QImage &image, int bits)
{
    QByteArray rows;
    // For 10 pixels at 24 bits the data takes 30 bytes of the 32, leaving 2 bytes of padding; at
    // 32 bits this is 0.
    const int pad = RowBytes(image.width(), bits) - image.width() * bits / 8;
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Bitmaps store blue first, then green and red.
            rows.append(char(qBlue(c)));
            rows.append(char(qGreen(c)));
            rows.append(char(qRed(c)));
            if (bits == 32)
                rows.append(char(qAlpha(c)));
        }
        rows.append(pad, '\0');
    }
    return rows;
}

// A Windows bitmap file with a BITMAPINFOHEADER, 24 or 32 bits per pixel.
QByteArray BmpFile(const QImage &image, int bits)
{
    // The rows are built before the headers because both headers state their size. A 10 by 10
    // image at 32 bits has 400 bytes of rows and a file size of 454.
    const QByteArray rows = TrueColourRows(image, bits);
    QByteArray out;
    out.append("BM");
    Put32(out, quint32(14 + 40 + rows.size()));
    Put32(out, 0);
    // The pixels start right after the two headers, since 24 and 32 bit images have no colour
    // table.
    Put32(out, 14 + 40);
    InfoHeader(out, image.width(), image.height(), bits, quint32(rows.size()), 0);
    out.append(rows);
    return out;
}

// The 16-colour palette of Windows, for the 4-bit icons.
std::vector<QRgb> Palette16()
{
    // Black must stay at index 0: IconImage gives that index to transparent pixels. The same holds
    // for Palette256.
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// A 6 × 6 × 6 colour cube followed by a ramp of greys, for the 8-bit icons.
std::vector<QRgb> Palette256()
{
    std::vector<QRgb> palette;
    // A cube colour sits at index 36 r + 6 g + b. After these 216 entries come 40 greys from 8 to
    // 242, which makes exactly 256.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; palette.size() < 256; ++i)
        palette.push_back(qRgb(8 + i * 6, 8 + i * 6, 8 + i * 6));
    return palette;
}

// Index of the closest palette colour by weighted squared distance, with green counting most and
// alpha ignored. On a tie the lower index wins.
int Nearest(const std::vector<QRgb> &palette, QRgb c)
{
    int best = 0;
    // Larger than any possible distance, which is at most 9 * 255 * 255 = 585225, so the first
    // entry is always taken.
    int bestDistance = 1 << 30;
    for (int i = 0; i < int(palette.size()); ++i) {
        const int dr = qRed(c) - qRed(palette[i]);
        const int dg = qGreen(c) - qGreen(palette[i]);
        const int db = qBlue(c) - qBlue(palette[i]);
        const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// One image of an icon resource: the DIB header (double height), the colour table, the XOR
// pixels and the AND mask, which marks the transparent pixels.
QByteArray IconImage(const QImage &image, int bits)
{
    // Width serves for both directions, so the image has to be square.
    const int size = image.width();
    QByteArray pixels;
    std::vector<QRgb> palette;
    if (bits == 32) {
        pixels = TrueColourRows(image, 32);
    } else {
        palette = bits == 4 ? Palette16() : Palette256();
        const int pad = RowBytes(size, bits) - size * bits / 8;
        for (int y = size - 1; y >= 0; --y) {
            quint8 pending = 0;
            for (int x = 0; x < size; ++x) {
                const QRgb c = image.pixel(x, y);
                // Transparent pixels become black because Windows combines the colours with the
                // masked background by XOR, and black leaves it unchanged. The limit of 128 must
                // match the one used for the mask below.
                const int index = qAlpha(c) < 128 ? 0 : Nearest(palette, c);
                if (bits == 8) {
                    pixels.append(char(index));
                } else if (x % 2 == 0) {
                    // Two pixels share a byte with the left one in the high half: indices 9 and 14
                    // give 0x9E.
                    pending = quint8(index << 4);
                } else {
                    pixels.append(char(pending | index));
                }
            }
            if (bits == 4 && size % 2)
                pixels.append(char(pending));
            pixels.append(pad, '\0');
        }
    }
    QByteArray mask;
    // Mask rows are padded to four bytes as well: 48 pixels need 6 bytes plus 2 of padding.
    const int maskPad = RowBytes(size, 1) - (size + 7) / 8;
    // One bit per pixel, the leftmost in the highest bit, and a set bit means transparent: a row
    // starting with three transparent pixels begins with 0xE0 when the next five are opaque.
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; x += 8) {
            quint8 byte = 0;
            for (int bit = 0; bit < 8 && x + bit < size; ++bit) {
                if (qAlpha(image.pixel(x + bit, y)) < 128)
                    byte |= quint8(0x80 >> bit);
            }
            mask.append(char(byte));
        }
        mask.append(maskPad, '\0');
    }

    QByteArray out;
    // The doubled height counts the colour rows and the mask rows together, as the icon format
    // demands. The palette is empty at 32 bits, so the colour count is then 0.
    InfoHeader(out, size, size * 2, bits, quint32(pixels.size() + mask.size()),
               quint32(palette.size()));
    // Each table entry is four bytes: blue, green, red and a reserved zero.
    for (const QRgb c : palette) {
        out.append(char(qBlue(c)));
        out.append(char(qGreen(c)));
        out.append(char(qRed(c)));
        out.append('\0');
    }
    out.append(pixels);
    out.append(mask);
    return out;
}

// An .ico file with the emblem at 16, 32 and 48 pixels, each at 4, 8 and 32 bits per pixel.
QByteArray IconGroup()
{
    struct Entry {
        int size;
        int bits;
        QByteArray data;
    };
    std::vector<Entry> entries;
    for (const int bits : {4, 8, 32}) {
        // Transparent corners are requested here, so that the mask and, at 32 bits, the alpha
        // channel have something to cut out.
        for (const int size : {16, 32, 48})
            entries.push_back({size, bits, IconImage(EmblemImage(size, false), bits)});
    }
    QByteArray out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, quint16(entries.size()));
    // The images start after the 6-byte header and nine 16-byte entries, at 150. The first, 16
    // pixels at 4 bits, takes 40 + 64 + 128 + 64 = 296 bytes, so the second starts at 446.
    quint32 offset = quint32(6 + 16 * entries.size());
    for (const Entry &e : entries) {
        out.append(char(e.size));
        out.append(char(e.size));
        // The colour count has a single byte, too small for 256, so deeper images store 0.
        out.append(char(e.bits == 4 ? 16 : 0));
        out.append('\0');
        Put16(out, 1);
        Put16(out, quint16(e.bits));
        Put32(out, quint32(e.data.size()));
        Put32(out, offset);
        offset += quint32(e.data.size());
    }
    // The data must follow in the same order as the directory entries, because their offsets were
    // added up that way.
    for (const Entry &e : entries)
        out.append(e.data);
    return out;
}

// Replaces an existing file and treats a short write as a failure. It does not create directories,
// so the target's folder has to exist.
bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool SavePng(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come first: the titles need Qt's font system, which requires the application object. It
    // also removes Qt's own options from argc and argv, so the count below sees what is left.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_artwork RESOURCE_DIR APP_DIR\n");
        return 2;
    }
    const QDir resources(QString::fromLocal8Bit(argv[1]));
    const QDir app(QString::fromLocal8Bit(argv[2]));
    // The results go unchecked; a folder that could not be made shows up as a failed write further
    // down.
    resources.mkpath(QStringLiteral("Background/Resources"));
    resources.mkpath(QStringLiteral("MainWindow/Resources"));
    resources.mkpath(QStringLiteral("Transition/Resources"));

    const QString background = resources.filePath(QStringLiteral("Background/Resources/"));
    bool ok = SavePng(Banner1(), background + QStringLiteral("1.png"));
    // The call stands before && ok so that it runs even after an earlier failure: a run attempts
    // each file, reports each one it could not write, and still ends with 1.
    ok = SavePng(Banner2(), background + QStringLiteral("2.png")) && ok;
    ok = SavePng(Banner3(), background + QStringLiteral("3.png")) && ok;
    ok = SavePng(Banner4(), background + QStringLiteral("4.png")) && ok;
    ok = SavePng(StripTile(), background + QStringLiteral("bg-bottom.png")) && ok;

    const QString transition = resources.filePath(QStringLiteral("Transition/Resources/"));
    ok = WriteFile(transition + QStringLiteral("selected.bmp"), BmpFile(Indicator(true), 32)) && ok;
    ok = WriteFile(transition + QStringLiteral("unselected.bmp"), BmpFile(Indicator(false), 32))
        && ok;

    // The window icon is a plain bitmap although its name says .ico.
    ok = WriteFile(resources.filePath(QStringLiteral("MainWindow/Resources/zey.ico")),
                   BmpFile(EmblemImage(48, true), 24))
        && ok;
    ok = WriteFile(app.filePath(QStringLiteral("zey.updater.gui.ico")), IconGroup()) && ok;
    return ok ? 0 : 1;
}
