// Encoded audio files through the FFmpeg libraries: a muxer on a file, one encoder at 48 kHz and
// 128 kbit/s, a converter from interleaved 16-bit samples to the encoder's sample format, and a
// FIFO that cuts the input into the encoder's frame size.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <mutex>

#include "platform/audio_writer.hpp"

namespace mondrel::platform {

std::string MediaFailure::text() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    if (message.empty()) return code_text;
    return message + " (" + code_text + ")";
}

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kBitrate = 128000;

MediaFailure failure(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    MediaFailure f;
    f.code = code;
    if (av_strerror(code, buf, sizeof buf) == 0) f.message = buf;
    return f;
}

StepFailure step_failure(const char* step, int code) { return {step, failure(code)}; }

class FfmpegWriter final : public AudioWriter {
public:
    ~FfmpegWriter() override {
        avcodec_free_context(&enc_);
        swr_free(&swr_);
        if (fifo_) av_audio_fifo_free(fifo_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        if (converted_) av_freep(&converted_[0]);
        av_freep(&converted_);
        if (fmt_) {
            if (fmt_->pb) avio_closep(&fmt_->pb);
            avformat_free_context(fmt_);
        }
    }

    Result<void, MediaFailure> write(std::span<const std::int16_t> samples, std::int64_t, std::int64_t) override {
        const int frames = static_cast<int>(samples.size() / static_cast<std::size_t>(channels_));
        if (frames == 0) return {};
        if (frames > converted_capacity_) {
            if (converted_) av_freep(&converted_[0]);
            av_freep(&converted_);
            int rc = av_samples_alloc_array_and_samples(&converted_, nullptr, channels_, frames, enc_->sample_fmt, 0);
            if (rc < 0) return failure(rc);
            converted_capacity_ = frames;
        }
        const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples.data())};
        const int got = swr_convert(swr_, converted_, frames, in, frames);
        if (got < 0) return failure(got);
        if (int rc = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_), got); rc < 0) return failure(rc);
        while (av_audio_fifo_size(fifo_) >= frame_size_)
            if (auto st = encode(frame_size_); !st) return st;
        return {};
    }

    Result<void, MediaFailure> finish() override {
        if (const int left = av_audio_fifo_size(fifo_); left > 0) {
            const bool small_last = (enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
            if (auto st = encode(left, small_last ? left : frame_size_); !st) return st;
        }
        if (int rc = avcodec_send_frame(enc_, nullptr); rc < 0) return failure(rc);
        if (auto st = drain(); !st) return st;
        if (int rc = av_write_trailer(fmt_); rc < 0) return failure(rc);
        if (int rc = avio_closep(&fmt_->pb); rc < 0) return failure(rc);
        return {};
    }

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVStream* stream_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::uint8_t** converted_ = nullptr;
    int converted_capacity_ = 0;
    int channels_ = 0;
    int frame_size_ = 1024;
    std::int64_t next_pts_ = 0;

private:
    // Encodes `take` frames from the FIFO as one frame of `size` frames (silence after them).
    Result<void, MediaFailure> encode(int take, int size = 0) {
        if (size < take) size = take;
        av_frame_unref(frame_);
        frame_->nb_samples = size;
        frame_->format = enc_->sample_fmt;
        frame_->sample_rate = kRate;
        if (int rc = av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout); rc < 0) return failure(rc);
        if (int rc = av_frame_get_buffer(frame_, 0); rc < 0) return failure(rc);
        if (size > take) av_samples_set_silence(frame_->data, 0, size, channels_, enc_->sample_fmt);
        if (int rc = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), take); rc < 0) return failure(rc);
        frame_->pts = next_pts_;
        next_pts_ += size;
        if (int rc = avcodec_send_frame(enc_, frame_); rc < 0) return failure(rc);
        return drain();
    }

    Result<void, MediaFailure> drain() {
        for (;;) {
            const int rc = avcodec_receive_packet(enc_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return failure(rc);
            av_packet_rescale_ts(packet_, enc_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if (int w = av_interleaved_write_frame(fmt_, packet_); w < 0) return failure(w);
        }
    }
};

}  // namespace

FfmpegAudioWriters::FfmpegAudioWriters(std::string aac_encoder, std::string mp3_encoder)
    : aac_encoder_(std::move(aac_encoder)), mp3_encoder_(std::move(mp3_encoder)) {
    // The libraries' progress notes (encoder statistics and the like) stay off standard error;
    // failures come back as values.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

Result<std::unique_ptr<AudioWriter>, StepFailure> FfmpegAudioWriters::create(const std::filesystem::path& path,
                                                                              AudioContainer container, int channels) {
    auto w = std::make_unique<FfmpegWriter>();
    w->channels_ = channels;
    const bool m4a = container == AudioContainer::M4a;

    int rc = avformat_alloc_output_context2(&w->fmt_, nullptr, m4a ? "ipod" : "mp3", path.c_str());
    if (rc < 0 || !w->fmt_) return step_failure("container", rc < 0 ? rc : AVERROR(ENOMEM));
    if ((rc = avio_open(&w->fmt_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return step_failure("Couldn't create the file", rc);

    const char* const encoder = "This encoder isn't available on this PC";
    const AVCodec* codec = avcodec_find_encoder_by_name(m4a ? aac_encoder_.c_str() : mp3_encoder_.c_str());
    if (!codec) return step_failure(encoder, AVERROR_ENCODER_NOT_FOUND);
    w->stream_ = avformat_new_stream(w->fmt_, nullptr);
    if (!w->stream_) return step_failure(encoder, AVERROR(ENOMEM));

    const char* const refused = "The encoder refused the audio format";
    w->enc_ = avcodec_alloc_context3(codec);
    if (!w->enc_) return step_failure(refused, AVERROR(ENOMEM));
    w->enc_->sample_rate = kRate;
    av_channel_layout_default(&w->enc_->ch_layout, channels);
    w->enc_->bit_rate = kBitrate;
    w->enc_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    w->enc_->time_base = AVRational{1, kRate};
    if (w->fmt_->oformat->flags & AVFMT_GLOBALHEADER) w->enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(w->enc_, codec, nullptr)) < 0) return step_failure(refused, rc);
    if ((rc = avcodec_parameters_from_context(w->stream_->codecpar, w->enc_)) < 0) return step_failure(refused, rc);
    w->stream_->time_base = AVRational{1, kRate};
    if (w->enc_->frame_size > 0) w->frame_size_ = w->enc_->frame_size;

    AVChannelLayout in_layout;
    av_channel_layout_default(&in_layout, channels);
    rc = swr_alloc_set_opts2(&w->swr_, &w->enc_->ch_layout, w->enc_->sample_fmt, kRate, &in_layout, AV_SAMPLE_FMT_S16,
                             kRate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (rc < 0) return step_failure(refused, rc);
    if ((rc = swr_init(w->swr_)) < 0) return step_failure(refused, rc);
    w->fifo_ = av_audio_fifo_alloc(w->enc_->sample_fmt, channels, w->frame_size_ * 2);
    w->frame_ = av_frame_alloc();
    w->packet_ = av_packet_alloc();
    if (!w->fifo_ || !w->frame_ || !w->packet_) return step_failure(refused, AVERROR(ENOMEM));

    // M4A in fragments of 10 s: the muxer then keeps the sample table of one fragment, not of the
    // whole file (a one-hour export held 10 MiB of it until the index was written).
    AVDictionary* mux = nullptr;
    if (m4a) {
        av_dict_set(&mux, "movflags", "+delay_moov+default_base_moof", 0);
        av_dict_set(&mux, "frag_duration", "10000000", 0);
    }
    rc = avformat_write_header(w->fmt_, &mux);
    av_dict_free(&mux);
    if (rc < 0) return step_failure("begin", rc);
    return std::unique_ptr<AudioWriter>(std::move(w));
}

}  // namespace mondrel::platform
