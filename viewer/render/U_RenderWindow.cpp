/*
 * Shows decoded pictures in a Qt window, drawing YV12 pictures with shaders over three
 * single-channel textures while the target accepts them, and everything else through a backing
 * store. Drawing threads reach a window only through its TRenderTarget, which a registry maps from
 * a numeric handle. Submit swaps the picture into the target's pending slot under the target's
 * lock; it then either presents at once on the window's own thread or wakes the main thread
 * through an eventfd counter. OnWake takes the pending picture into current_ and presents it. The
 * window's destructor detaches the target before anything else, so later submissions fail instead
 * of reaching a dead window.
 */
#include "viewer/render/U_RenderWindow.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QVector2D>
#include <QVector3D>

#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "viewer/render/RenderLog.h"
#include "viewer/render/YuvConvert.h"

namespace ospry {

namespace {

// Stretches the picture over the whole window: the quad covers the viewport,
// texture row 0 (the picture's top row) at the top. The chroma planes of an
// odd-sized picture cover one luma column (row) more than the picture:
// chromaScale maps the picture's extent onto the part of them it uses.
const char* const kVertexShader = R"(
attribute highp vec2 position;
uniform highp vec2 chromaScale;
varying highp vec2 texCoord;
varying highp vec2 chromaCoord;
void main() {
  texCoord = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);
  chromaCoord = texCoord * chromaScale;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// The integer formulas of the CPU path, in floating point, with the
// picture's coefficients as uniforms (no extra pass per picture).
const char* const kFragmentShader = R"(
uniform sampler2D lumaTex;
uniform sampler2D cbTex;
uniform sampler2D crTex;
uniform highp float lumaOffset;
uniform highp float coefY;
uniform highp vec3 coefU;
uniform highp vec3 coefV;
varying highp vec2 texCoord;
varying highp vec2 chromaCoord;
void main() {
  highp float y = texture2D(lumaTex, texCoord).r * 255.0 - lumaOffset;
  highp float u = texture2D(cbTex, chromaCoord).r * 255.0 - 128.0;
  highp float v = texture2D(crTex, chromaCoord).r * 255.0 - 128.0;
  highp vec3 rgb = (vec3(coefY * y + 128.0) + coefU * u + coefV * v) / (256.0 * 255.0);
  gl_FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// Four corners in clip space, in triangle-strip order: bottom-left, bottom-right, top-left,
// top-right; together they cover the viewport.
const GLfloat kQuad[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};

// Function-local statics are built on first use, so the lock and the map exist whatever order
// static initialisation across files takes.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// guarded by RegistryLock()
std::unordered_map<TWindowHandle, std::shared_ptr<TRenderTarget>>& Registry() {
  static std::unordered_map<TWindowHandle, std::shared_ptr<TRenderTarget>> map;
  return map;
}
// Handles start at 1 and only go up, so a removed handle is not handed out again and Find returns
// null for it.
TWindowHandle nextHandle = 1;  // guarded by RegistryLock()

}  // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<TRenderTarget> TRenderWindowRegistry::Find(TWindowHandle handle) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(handle);
  return it == Registry().end() ? nullptr : it->second;
}

std::shared_ptr<TRenderTarget> TRenderWindowRegistry::Add(bool openGlCapable) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto target = std::make_shared<TRenderTarget>(nextHandle++, openGlCapable);
  Registry().emplace(target->Handle(), target);
  return target;
}

void TRenderWindowRegistry::Remove(TWindowHandle handle) {
  // Declared before the guard, so it is destroyed after the guard unlocks; if this was the last
  // reference, the target's destructor runs outside RegistryLock.
  std::shared_ptr<TRenderTarget> removed;  // released after the lock
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(handle);
  if (it != Registry().end()) {
    removed = std::move(it->second);
    Registry().erase(it);
  }
}

bool OpenGlAvailable() {
  // -1 means not yet probed, 0 means no and 1 means yes; the probe runs once and the answer is
  // cached.
  static int available = -1;  // main thread only
  if (available < 0) {
    available = 0;
    const QString platform = QGuiApplication::platformName();
    // The offscreen and minimal platforms have no windows OpenGL could draw
    // into (making contexts there may even succeed or crash depending on the
    // display), so they always take the backing store.
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
      QOpenGLContext probe;
      QOffscreenSurface surface;
      surface.create();
      // Counts as available only if a context can both be created and made current on an offscreen
      // surface.
      if (probe.create() && probe.makeCurrent(&surface)) {
        probe.doneCurrent();
        available = 1;
      }
    }
  }
  return available == 1;
}

// ---------------------------------------------------------------------------

bool TRenderTarget::Submit(TRenderPicture& picture) {
  TRenderWindow* direct = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!window_) return false;
    // A swap, not a copy: the caller gets back whatever buffer pending_ held, so storage is
    // reused. An unshown pending picture is replaced, so only the newest one waits.
    std::swap(pending_, picture);
    hasPending_ = true;
    // On the window's thread the picture is presented directly after the lock is released, because
    // PresentPending takes the same non-recursive lock through TakePending.
    if (QThread::currentThread() == window_->thread()) {
      direct = window_;
    } else if (!wakePending_) {
      wakePending_ = true;
      window_->Wake();
    }
  }
  // On the main thread the window cannot go away between the unlock and here.
  if (direct) direct->PresentPending();
  return true;
}

void TRenderTarget::RequestRepaint() {
  TRenderWindow* direct = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!window_) return;
    if (QThread::currentThread() == window_->thread()) {
      direct = window_;
    } else {
      // Only other threads set this flag, and OnWake reads and clears it through TakePending.
      repaintRequested_ = true;
      if (!wakePending_) {
        wakePending_ = true;
        window_->Wake();
      }
    }
  }
  if (direct) direct->PresentCurrent();
}

bool TRenderTarget::TakePending(TRenderPicture& current, bool& repaintRequested) {
  std::lock_guard<std::mutex> guard(lock_);
  // The flag is cleared under the lock before the picture is taken, so a Submit after this point
  // sends a new wake rather than being lost.
  wakePending_ = false;
  repaintRequested = repaintRequested_;
  repaintRequested_ = false;
  if (!hasPending_) return false;
  std::swap(pending_, current);
  hasPending_ = false;
  return true;
}

void TRenderTarget::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = nullptr;
  // Dropping the pending picture and the window pointer together makes every later Submit and
  // RequestRepaint return at once.
  hasPending_ = false;
}

// ---------------------------------------------------------------------------

TRenderWindow::TRenderWindow(QWindow* parent, bool preferOpenGl) : QWindow(parent) {
  // Drawing threads wake the main thread through this counter; a notifier
  // on the main thread's event loop does the presenting. (A write and a read
  // of the descriptor are all that cross threads: no objects are allocated
  // per picture, and the hand-over is visible to thread checkers.)
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // If eventfd fails, Wake falls back to a queued call, so the window still works without the
  // notifier.
  if (wakeFd_ >= 0) {
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, this,
                     [this] { OnWake(); });
  }
  const bool openGl = preferOpenGl && OpenGlAvailable();
  if (openGl) {
    setSurfaceType(QSurface::OpenGLSurface);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);  // never wait for the vertical retrace
    setFormat(format);
  } else {
    setSurfaceType(QSurface::RasterSurface);
  }
  // The target is registered before window_ is set; until then Submit finds no window and returns
  // false.
  target_ = TRenderWindowRegistry::Add(openGl);
  handle_ = target_->Handle();
  std::lock_guard<std::mutex> guard(target_->lock_);
  target_->window_ = this;
}

TRenderWindow::~TRenderWindow() {
  target_->Detach();  // no drawing thread writes to wakeFd_ after this
  // Drawing threads may still hold the target through shared_ptr after this; Detach has already
  // made it inert.
  TRenderWindowRegistry::Remove(handle_);
  // OpenGL and the backing store are released while the window still exists; the notifier is
  // destroyed before its descriptor is closed, so it never watches a closed descriptor.
  ReleaseOpenGl();
  backingStore_.reset();
  wakeNotifier_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TRenderWindow::Wake() {
  // Each write adds 1 to the counter; several writes before a read produce a single notifier
  // activation.
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // Cannot fail short of a counter overflow; a failed wake leaves the
    // picture for the next one.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  } else {
    // Without a descriptor, fall back to a queued call. Called under the
    // target's lock, so the window is alive; Qt drops the call if the window
    // is destroyed before it runs.
    QMetaObject::invokeMethod(this, [this] { OnWake(); }, Qt::QueuedConnection);
  }
}

void TRenderWindow::OnWake() {
  if (wakeFd_ >= 0) {
    std::uint64_t count = 0;
    // The read returns the counter and resets it to zero, so any number of wakes are drained at
    // once; the result is ignored because a non-blocking read of an empty counter just fails.
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
  }
  bool repaintRequested = false;
  const bool taken = target_->TakePending(current_, repaintRequested);
  // A new picture makes the texture contents stale, so the next OpenGL present uploads again.
  if (taken) texturesHoldCurrent_ = false;
  // A repaint request with no new picture redraws the current one.
  if (taken || repaintRequested) PresentCurrent();
}

void TRenderWindow::exposeEvent(QExposeEvent*) {
  // Expose events also arrive when the window becomes hidden; nothing is drawn then, nor is the
  // handler called.
  if (!isExposed()) return;
  PresentCurrent();
  if (repaintHandler_) repaintHandler_();
}

void TRenderWindow::resizeEvent(QResizeEvent*) {
  // A resize only schedules an UpdateRequest; event() draws when it arrives.
  if (isExposed()) requestUpdate();
}

bool TRenderWindow::event(QEvent* event) {
  if (event->type() == QEvent::UpdateRequest) {
    PresentCurrent();
    if (repaintHandler_) repaintHandler_();
    return true;
  }
  if (event->type() == QEvent::PlatformSurface &&
      static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
    // The context and the backing store belong to the native surface, so they are dropped before
    // it goes; both are rebuilt lazily on the next present.
    ReleaseOpenGl();
    backingStore_.reset();
  }
  return QWindow::event(event);
}

void TRenderWindow::PresentPending() {
  bool repaintRequested = false;
  if (target_->TakePending(current_, repaintRequested)) {
    texturesHoldCurrent_ = false;
    PresentCurrent();
  }
}

void TRenderWindow::PresentCurrent() {
  // Kind None means no picture has arrived yet.
  if (current_.kind == TRenderPicture::TKind::None || !isExposed()) return;
  // If the OpenGL present fails, the same call falls through to the raster path, so the picture is
  // still shown.
  if (current_.kind == TRenderPicture::TKind::Yv12 && target_->AcceptsYv12() && PresentOpenGl())
    return;
  PresentRaster();
}

bool TRenderWindow::InitOpenGl() {
  if (!context_) {
    context_ = std::make_unique<QOpenGLContext>();
    // The requested format carries the swap interval of 0 set in the constructor.
    context_->setFormat(requestedFormat());
    if (!context_->create()) {
      FailOpenGl("TYUVRender.InitOpenGL: Failed at create context", -1, 2);
      return false;
    }
  }
  if (!context_->makeCurrent(this)) {
    FailOpenGl("TYUVRender.InitOpenGL: Failed at make context current", -1, 2);
    return false;
  }
  if (!program_) {
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) ||
        (program_->bindAttributeLocation("position", 0), !program_->link())) {
      FailOpenGl("TYUVRender.InitOpenGL: Failed at compile shaders", -1, 2);
      return false;
    }
    const QSurfaceFormat actual = context_->format();
    // Core profiles have no GL_LUMINANCE, so single-channel textures use GL_RED there; either way
    // the shader reads the value from .r.
    lumaFormatRed_ = !context_->isOpenGLES() && actual.profile() == QSurfaceFormat::CoreProfile;
    QOpenGLFunctions* gl = context_->functions();
    gl->glGenTextures(3, textures_);
    // Zero sizes force PresentOpenGl to allocate texture storage before the first upload.
    textureWidth_ = textureHeight_ = 0;
  }
  return true;
}

bool TRenderWindow::PresentOpenGl() {
  if (!InitOpenGl()) return false;
  QOpenGLFunctions* gl = context_->functions();
  const GLenum format = lumaFormatRed_ ? 0x1903 /* GL_RED */ : GL_LUMINANCE;
  const int width = current_.width, height = current_.height;
  const int planeWidth[3] = {width, ChromaWidth(width), ChromaWidth(width)};
  const int planeHeight[3] = {height, ChromaHeight(height), ChromaHeight(height)};

  // Storage is reallocated only when the picture size changes. For example, 720x576 gives a
  // 720x576 luma texture and two 360x288 chroma textures.
  if (width != textureWidth_ || height != textureHeight_) {
    for (int i = 0; i < 3; ++i) {
      gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl->glTexImage2D(GL_TEXTURE_2D, 0, format, planeWidth[i], planeHeight[i], 0, format,
                       GL_UNSIGNED_BYTE, nullptr);
    }
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
      FailOpenGl("TYUVRender.InitOpenGL: Failed at create textures", static_cast<int>(error), 2);
      return false;
    }
    textureWidth_ = width;
    textureHeight_ = height;
    texturesHoldCurrent_ = false;
    ++stats_.surfaceBuilds;
    render::LogDebug("TYUVRender.InitOpenGL: Great Success!", 2);
  }

  // A one-shot failure that goes through the same FailOpenGl path as a real upload error.
  if (injectFailure_) {
    injectFailure_ = false;
    FailOpenGl("TYUVRender.DrawFrame: Problem in texture upload", GL_INVALID_OPERATION, 0);
    return false;
  }
  // Re-presenting the same picture, as after an expose, skips the upload and only draws.
  if (!texturesHoldCurrent_) {
    // Packed YV12: luma, then Cr, then Cb; textures_ are luma, Cb, Cr.
    const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
    const std::size_t chromaSize = ChromaPlaneBytes(width, height);
    // In packed YV12 the Cb plane is the third one, one chroma plane past the Cr plane, so it sits
    // at lumaSize + chromaSize.
    const std::uint8_t* planes[3] = {current_.bytes.data(),
                                     current_.bytes.data() + lumaSize + chromaSize,
                                     current_.bytes.data() + lumaSize};
    // Plane rows are tightly packed and their widths need not be multiples of 4, hence an unpack
    // alignment of 1.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
      gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
      gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, planeWidth[i], planeHeight[i], format,
                          GL_UNSIGNED_BYTE, planes[i]);
    }
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
      FailOpenGl("TYUVRender.DrawFrame: Problem in texture upload", static_cast<int>(error), 0);
      return false;
    }
    texturesHoldCurrent_ = true;
  }

  const qreal ratio = devicePixelRatio();
  // The viewport is in device pixels: an 800x600 window at ratio 2 gives 1600x1200.
  gl->glViewport(0, 0, static_cast<GLsizei>(this->width() * ratio),
                 static_cast<GLsizei>(this->height() * ratio));
  program_->bind();
  static const char* const kSamplers[3] = {"lumaTex", "cbTex", "crTex"};
  for (int i = 0; i < 3; ++i) {
    gl->glActiveTexture(GL_TEXTURE0 + i);
    gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
    program_->setUniformValue(kSamplers[i], i);
  }
  const TYuvCoefficients& c = YuvCoefficients(current_.colour);
  program_->setUniformValue("lumaOffset", static_cast<GLfloat>(c.lumaOffset));
  program_->setUniformValue("coefY", static_cast<GLfloat>(c.cy));
  // Each vector gives the red, green and blue weights: u adds nothing to red, and v adds nothing
  // to blue.
  program_->setUniformValue("coefU", QVector3D(0.f, static_cast<float>(c.cgu), static_cast<float>(c.cbu)));
  program_->setUniformValue("coefV", QVector3D(static_cast<float>(c.crv), static_cast<float>(c.cgv), 0.f));
  // Even sizes give a scale of 1 on both axes; only odd sizes shrink chromaCoord.
  program_->setUniformValue("chromaScale",
                            QVector2D(static_cast<float>(width) / (2.f * ChromaWidth(width)),
                                      static_cast<float>(height) / (2.f * ChromaHeight(height))));
  gl->glActiveTexture(GL_TEXTURE0);
  program_->enableAttributeArray(0);
  program_->setAttributeArray(0, GL_FLOAT, kQuad, 2);
  gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_->disableAttributeArray(0);
  program_->release();
  if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
    FailOpenGl("TYUVRender.DrawFrame: Problem in draw", static_cast<int>(error), 0);
    return false;
  }
  // With a swap interval of 0, the swap does not wait for the vertical retrace.
  context_->swapBuffers(this);
  ++stats_.openGlPresents;
  return true;
}

void TRenderWindow::FailOpenGl(const char* message, int code, int level) {
  // The target is marked first, then all OpenGL objects are dropped, so any later attempt starts
  // from a fresh context in InitOpenGl.
  target_->MarkOpenGlFailed();
  ReleaseOpenGl();
  render::LogDebug(std::string(message) + " " + std::to_string(code), level);
}

void TRenderWindow::ReleaseOpenGl() {
  if (!context_) return;
  // Textures can only be deleted with the context current; if that fails, their names are dropped
  // and the context is destroyed with them.
  if (context_->makeCurrent(this)) {
    if (program_) context_->functions()->glDeleteTextures(3, textures_);
    program_.reset();
    context_->doneCurrent();
  } else {
    program_.reset();
  }
  // Zeroed sizes make the next OpenGL present allocate storage again.
  textures_[0] = textures_[1] = textures_[2] = 0;
  textureWidth_ = textureHeight_ = 0;
  texturesHoldCurrent_ = false;
  context_.reset();
}

void TRenderWindow::PresentRaster() {
  const QSize windowSize = size();
  // A zero-sized window, such as a minimised one, is not painted.
  if (windowSize.isEmpty()) return;
  const int width = current_.width, height = current_.height;
  if (width <= 0 || height <= 0) return;
  const std::uint32_t* pixels = nullptr;
  if (current_.kind == TRenderPicture::TKind::Rgb32) {
    // An Rgb32 picture is used as it is, with rows of width*4 bytes.
    pixels = reinterpret_cast<const std::uint32_t*>(current_.bytes.data());
  } else {
    // rgbScratch_ is kept between pictures, so converting same-sized pictures does not allocate.
    rgbScratch_.resize(static_cast<std::size_t>(width) * height);
    ConvertYuvToRgb32(PackedYv12Planes(current_.bytes.data(), current_.width, current_.height),
                      current_.width, current_.height, rgbScratch_.data(), width * 4,
                      current_.colour);
    pixels = rgbScratch_.data();
  }
  // This QImage constructor wraps the buffer without copying; the buffer outlives the painting
  // within this call.
  const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                     QImage::Format_RGB32);
  if (!backingStore_) backingStore_ = std::make_unique<QBackingStore>(this);
  backingStore_->resize(windowSize);
  const QRect area(QPoint(0, 0), windowSize);
  backingStore_->beginPaint(area);
  {
    QPainter painter(backingStore_->paintDevice());
    // Source mode replaces every pixel without blending, and drawImage stretches the picture over
    // the whole window, regardless of its aspect ratio.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area, image);
  }
  backingStore_->endPaint();
  backingStore_->flush(area);
  ++stats_.rasterPresents;
}

}  // namespace ospry
