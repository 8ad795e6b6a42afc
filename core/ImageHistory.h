#pragma once
// In-memory undo and redo of pictures: a ring of up to 100 encoded snapshots (display picture,
// the source picture effects start from, optional eraser mask, the effect number and parameters
// that produced the picture). Saves are encoded on a small pool of encoder threads and committed
// on the user-interface thread strictly in the order of the Save calls.
//
// Memory is bounded twice: encoded snapshots by a byte budget (the oldest snapshots leave first,
// never the newest), and pictures still waiting for an encoder by a second budget (the oldest
// waiting saves are dropped, never the newest). A source picture that several snapshots share is
// stored once, in the oldest of them; when that snapshot leaves the ring the source moves to the
// next one, so undo never starts later effects from an effect result.
#include "gfx/Image.h"
#include <QByteArray>
#include <QDateTime>
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

using TEffectParams = std::array<int, 5>;

enum class TSnapshotType { stEffectChange, stSourceChange };

struct TSnapshot {
    QByteArray DisplayData;  // JPEG or PNG file contents
    QByteArray SourceData;   // only in stSourceChange slots
    TSnapshotType SnapshotType = TSnapshotType::stEffectChange;
    QDateTime Timestamp;
    int VectStamp = 0;       // vector document stamp when the display was its rendering
    QRect ContentRect;       // where the real picture lies inside the display picture
    QByteArray EraserData;   // PNG, or empty
    int Effect = -1;
    TEffectParams EffectParams{};
    bool SourceIsDisplay = false;  // source change whose display and source were one picture
};

// Raised inside Save, before the snapshot is encoded.
using TImageSavedEvent =
    std::function<void(const gfx::ImagePtr& display, const gfx::ImagePtr& source, bool isSourceChange)>;

// How the history reaches the rest of the program. Empty members take the defaults named.
struct THistoryEnv {
    // Queues fn to the user-interface thread (default: QueueOnUi).
    std::function<void(std::function<void()>)> postToUi;
    // Runs the calls queued to the user-interface thread (default: ProcessQueuedUiCalls).
    std::function<void()> processUiCalls;
    // True on the user-interface thread (default: IsUiThread).
    std::function<bool()> onUiThread;
    // Runs one encoder task (default: the history's own pool of encoder threads, first in first out).
    std::function<void(std::function<void()>)> runEncoder;
    // Encodes a display or source picture (default: EncodeHistoryImage).
    std::function<QByteArray(const gfx::ImagePtr&, int quality)> encode;
    // The effect and parameters recorded with a save (default: LastEffectNumber, LastEffectParams).
    std::function<void(int& effect, TEffectParams& params)> currentEffect;
    // Told by Undo and Redo of the restored slot's effect and parameters (default: RememberLastEffect).
    std::function<void(int effect, const TEffectParams& params)> restoreEffect;
    // The vector document's stamp when the picture is the vector document's rendering, else 0
    // (default: always 0; the vector document lives above this layer, its owner sets this).
    std::function<int(const gfx::ImagePtr&)> vectorStamp;
    // Where the real picture lies inside a picture (default: PictureRectFor, RememberPictureRect).
    std::function<QRect(const gfx::ImagePtr&)> pictureRect;
    std::function<void(const gfx::ImagePtr&, const QRect&)> rememberPictureRect;

    uint64_t encodedBudgetBytes = uint64_t(768) << 20;  // encoded data of all slots
    uint64_t waitingBudgetBytes = uint64_t(768) << 20;  // raw pictures of saves not yet encoding
    int encoderThreads = 0;                              // 0: from the processor count
};

class TImageHistory {
public:
    static constexpr int Capacity = 100;
    static constexpr int Quality = 92;

    explicit TImageHistory(THistoryEnv env = {});
    ~TImageHistory();  // Flush, Clear, then stops the encoders
    TImageHistory(const TImageHistory&) = delete;
    TImageHistory& operator=(const TImageHistory&) = delete;

    // Starts an asynchronous snapshot and returns at once; nothing at all for a null display.
    // Call on the user-interface thread.
    void Save(const gfx::ImagePtr& display, const gfx::ImagePtr& source,
              const gfx::ImagePtr& eraserMask = nullptr);
    // Saves started and not yet committed.
    int PendingSaves() const;
    // On the user-interface thread: runs queued calls until every started save is committed (at
    // most 30 s). Elsewhere it returns at once.
    void Flush();

    bool CanUndo() const;
    bool CanRedo() const;
    // Move the cursor and decode its slot; false at an empty history or for undecodable data.
    bool Undo(gfx::ImagePtr& display, gfx::ImagePtr& source);
    bool Redo(gfx::ImagePtr& display, gfx::ImagePtr& source);

    // Encoded bytes of the slots in use.
    uint64_t MemoryUsedBytes() const;
    // Raw bytes of the pictures of saves still waiting for an encoder.
    uint64_t WaitingBytes() const;
    void Clear();

    int Count() const;
    int LastRestoredVectStamp() const;
    gfx::ImagePtr LastRestoredEraserMask() const;
    int LastRestoredEffect() const;
    TEffectParams LastRestoredEffectParams() const;

    void SetOnImageSaved(TImageSavedEvent handler);
    TImageSavedEvent OnImageSaved() const;

    // The slot at position i, the oldest being 0; for inspection and tests.
    TSnapshot SnapshotAt(int i) const;
    // Position of the cursor from the oldest slot, -1 when empty.
    int CursorPosition() const;

    struct State;
    class EncoderPool;

private:
    bool Restore(bool forward, gfx::ImagePtr& display, gfx::ImagePtr& source);

    std::unique_ptr<EncoderPool> pool_;
    std::shared_ptr<State> s_;
};

// PNG when HasTransparency, else JPEG at quality; empty for a null or empty picture or on failure.
QByteArray EncodeHistoryImage(const gfx::ImagePtr& picture, int quality);
// PNG always (lossless); empty for a null or empty picture or on failure.
QByteArray EncodeHistoryImageLossless(const gfx::ImagePtr& picture);
// True when at least max(1, width * height div 1000) pixels are not fully opaque.
bool HasTransparency(const gfx::Image& picture);
// Decoded BGRA premultiplied picture, null for empty or undecodable bytes.
gfx::ImagePtr DecodeToRaster(const QByteArray& bytes);
// A raster copy of the picture (a new picture object), null for null.
gfx::ImagePtr CopyToRaster(const gfx::ImagePtr& picture);
