#!/usr/bin/python3
"""Writes the tiny speech models the tests load through sherpa-onnx.

Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy). Deterministic: the same bytes on
every run. Usage: gen-test-models.py OUTDIR

  transducer/   a NeMo-TDT-shaped transducer: the joiner emits "a" on frames whose normalised
                energy is high and blank elsewhere, so text appears only where there is sound
  whisper/      a multilingual Whisper model whose decoder follows a fixed next-token table
  whisper-en/   the same as an English-only model
  whisper-gpu/  card builds of a Whisper model (settings, tokenizer, onnx/ with encoder, decoder
                and decoder with past) whose scores come from a next-token table on the last id plus
                a script by position; one folder per variant (see write_whisper_gpu)
  speaker.onnx  a "3d-speaker" embedding model: the projection of the mean (per-frame centred)
                features on a low-minus-high contrast, so low and high tones point apart
  voice/        the known-voices speaker model ("wav" [1, n] -> "emb" [1, 192]): a bank of 192 sine
                kernels slid over the waveform, squared and averaged over time, so a tone gives the
                same print wherever it is cut and tones of other pitch another; beside it its damaged
                copies truncated.onnx, random.onnx, other-output.onnx and other-input.onnx
  broken/       damaged copies for the model check
  ort/          plain models for the runtime's own C API: affine.onnx (y = x.W + b, W = 0..11 as
                4x3, b = [0.5, -0.5, 1]), scores-{float,half,int}.onnx (x [1,4,5] passed through
                as FLOAT, FLOAT16 and INT32) and corrupt.onnx (not a model)
"""
import os
import sys
import base64

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
WHISPER_TEXT = ["Hello", " world", " from", " the", " table", "."]


def save(graph, path, meta):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="qvr-test-models")
    model.ir_version = 7
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key = k
        entry.value = str(v)
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def const(name, array):
    return numpy_helper.from_array(array, name)


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


# --- transducer ---------------------------------------------------------------------------------

def transducer_encoder(path, meta):
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["energy"], axes=[1], keepdims=1),            # [N,1,T]
        helper.make_node("AveragePool", ["energy"], ["encoder_out"], kernel_shape=[8], strides=[8]),
        helper.make_node("Div", ["x_lens", "eight"], ["encoder_out_lens"]),
    ]
    g = helper.make_graph(nodes, "encoder",
                          [vi("x", TensorProto.FLOAT, ["N", 80, "T"]), vi("x_lens", TensorProto.INT64, ["N"])],
                          [vi("encoder_out", TensorProto.FLOAT, ["N", 1, "T2"]),
                           vi("encoder_out_lens", TensorProto.INT64, ["N"])],
                          [const("eight", np.array(8, dtype=np.int64))])
    save(g, path, meta)


def transducer_decoder(path):
    nodes = [
        helper.make_node("Cast", ["targets"], ["tf"], to=TensorProto.FLOAT),              # [N,1]
        helper.make_node("Mul", ["tf", "zero"], ["z"]),
        helper.make_node("Unsqueeze", ["z", "axis2"], ["decoder_out"]),                   # [N,1,1]
        helper.make_node("Identity", ["target_length"], ["decoder_out_length"]),
        helper.make_node("Identity", ["states.1"], ["next_states.1"]),
        helper.make_node("Identity", ["onnx::states"], ["next_states.2"]),
    ]
    g = helper.make_graph(nodes, "decoder",
                          [vi("targets", TensorProto.INT32, ["N", 1]), vi("target_length", TensorProto.INT32, ["N"]),
                           vi("states.1", TensorProto.FLOAT, [1, "N", 1]),
                           vi("onnx::states", TensorProto.FLOAT, [1, "N", 1])],
                          [vi("decoder_out", TensorProto.FLOAT, ["N", 1, 1]),
                           vi("decoder_out_length", TensorProto.INT32, ["N"]),
                           vi("next_states.1", TensorProto.FLOAT, [1, "N", 1]),
                           vi("next_states.2", TensorProto.FLOAT, [1, "N", 1])],
                          [const("zero", np.array(0.0, dtype=np.float32)),
                           const("axis2", np.array([2], dtype=np.int64))])
    save(g, path, {})


def transducer_joiner(path):
    # logits: ["a", <blk>, duration 0, duration 1]; the duration is always 1.
    nodes = [
        helper.make_node("Flatten", ["encoder_outputs"], ["ef"], axis=1),
        helper.make_node("ReduceMean", ["ef"], ["e"], axes=[1], keepdims=1),               # [N,1]
        helper.make_node("Sub", ["e", "quarter"], ["e1"]),
        helper.make_node("Mul", ["e1", "eight"], ["token_a"]),
        helper.make_node("Flatten", ["decoder_outputs"], ["df"], axis=1),
        helper.make_node("ReduceMean", ["df"], ["d"], axes=[1], keepdims=1),
        helper.make_node("Mul", ["d", "zero"], ["blank"]),
        helper.make_node("Add", ["blank", "one"], ["dur1"]),
        helper.make_node("Concat", ["token_a", "blank", "blank", "dur1"], ["logits"], axis=1),
    ]
    g = helper.make_graph(nodes, "joiner",
                          [vi("encoder_outputs", TensorProto.FLOAT, ["N", 1, 1]),
                           vi("decoder_outputs", TensorProto.FLOAT, ["N", 1, 1])],
                          [vi("logits", TensorProto.FLOAT, ["N", 4])],
                          [const("quarter", np.array(0.25, dtype=np.float32)),
                           const("eight", np.array(8.0, dtype=np.float32)),
                           const("zero", np.array(0.0, dtype=np.float32)),
                           const("one", np.array(1.0, dtype=np.float32))])
    save(g, path, {})


TRANSDUCER_META = {
    "vocab_size": 1, "subsampling_factor": 8, "pred_rnn_layers": 1, "pred_hidden": 1,
    "normalize_type": "per_feature", "feat_dim": 80, "is_giga_am": 0,
    "url": "qvr-test-tdt", "model_type": "EncDecRNNTBPEModel",
}


def write_transducer(out):
    os.makedirs(out, exist_ok=True)
    transducer_encoder(os.path.join(out, "encoder.int8.onnx"), TRANSDUCER_META)
    transducer_decoder(os.path.join(out, "decoder.int8.onnx"))
    transducer_joiner(os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w") as f:
        f.write("a 0\n<blk> 1\n")


# --- Whisper ------------------------------------------------------------------------------------

N_VOCAB = 64
EOT, SOT = 50, 51
LANG_TOKENS = [52, 53, 54]
LANG_CODES = ["en", "de", "fr"]
BLANK, TRANSLATE, TRANSCRIBE, NO_SPEECH, NO_TIMESTAMPS = 40, 58, 59, 60, 61
N_LAYER, N_CTX, N_STATE = 1, 32, 4


def whisper_meta(multilingual):
    meta = {
        "model_type": "whisper-test", "n_mels": 80, "n_audio_ctx": 1500, "n_audio_state": N_STATE,
        "n_audio_head": 1, "n_audio_layer": 1, "n_vocab": N_VOCAB, "n_text_ctx": N_CTX,
        "n_text_state": N_STATE, "n_text_head": 1, "n_text_layer": N_LAYER,
        "sot": SOT, "eot": EOT, "blank_id": BLANK, "translate": TRANSLATE, "transcribe": TRANSCRIBE,
        "no_timestamps": NO_TIMESTAMPS, "no_speech": NO_SPEECH,
        "is_multilingual": 1 if multilingual else 0,
    }
    if multilingual:
        meta["sot_sequence"] = "%d,%d,%d" % (SOT, LANG_TOKENS[0], TRANSCRIBE)
        meta["all_language_tokens"] = ",".join(str(t) for t in LANG_TOKENS)
        meta["all_language_codes"] = ",".join(LANG_CODES)
    else:
        meta["sot_sequence"] = "%d" % SOT
    return meta


def whisper_encoder(path, meta):
    nodes = [
        helper.make_node("ReduceMean", ["mel"], ["m"], axes=[1, 2], keepdims=1),           # [N,1,1]
        helper.make_node("Mul", ["m", "zeros"], ["k"]),                                     # [N,1,S]
        helper.make_node("Unsqueeze", ["k", "axis0"], ["n_layer_cross_k"]),                  # [1,N,1,S]
        helper.make_node("Identity", ["n_layer_cross_k"], ["n_layer_cross_v"]),
    ]
    g = helper.make_graph(nodes, "encoder", [vi("mel", TensorProto.FLOAT, ["N", 80, "T"])],
                          [vi("n_layer_cross_k", TensorProto.FLOAT, [N_LAYER, "N", 1, N_STATE]),
                           vi("n_layer_cross_v", TensorProto.FLOAT, [N_LAYER, "N", 1, N_STATE])],
                          [const("zeros", np.zeros([N_STATE], dtype=np.float32)),
                           const("axis0", np.array([0], dtype=np.int64))])
    save(g, path, meta)


def whisper_decoder(path):
    table = np.zeros([N_VOCAB, N_VOCAB], dtype=np.float32)
    nxt = {t: 0 for t in range(N_VOCAB)}
    for i in range(len(WHISPER_TEXT) - 1):
        nxt[i] = i + 1
    nxt[len(WHISPER_TEXT) - 1] = EOT
    nxt[EOT] = EOT
    nxt[SOT] = LANG_TOKENS[1]  # language detection says "de"
    for t, n in nxt.items():
        table[t, n] = 10.0
    nodes = [
        helper.make_node("Gather", ["table", "tokens"], ["logits"], axis=0),               # [N,n,V]
        helper.make_node("Identity", ["in_n_layer_self_k_cache"], ["out_n_layer_self_k_cache"]),
        helper.make_node("Identity", ["in_n_layer_self_v_cache"], ["out_n_layer_self_v_cache"]),
    ]
    cache = [N_LAYER, "N", N_CTX, N_STATE]
    g = helper.make_graph(nodes, "decoder",
                          [vi("tokens", TensorProto.INT64, ["N", "n"]),
                           vi("in_n_layer_self_k_cache", TensorProto.FLOAT, cache),
                           vi("in_n_layer_self_v_cache", TensorProto.FLOAT, cache),
                           vi("n_layer_cross_k", TensorProto.FLOAT, [N_LAYER, "N", "A", N_STATE]),
                           vi("n_layer_cross_v", TensorProto.FLOAT, [N_LAYER, "N", "A", N_STATE]),
                           vi("offset", TensorProto.INT64, [1])],
                          [vi("logits", TensorProto.FLOAT, ["N", "n", N_VOCAB]),
                           vi("out_n_layer_self_k_cache", TensorProto.FLOAT, cache),
                           vi("out_n_layer_self_v_cache", TensorProto.FLOAT, cache)],
                          [const("table", table)])
    save(g, path, {})


def whisper_tokens(path):
    names = {EOT: "<|endoftext|>", SOT: "<|startoftranscript|>", TRANSLATE: "<|translate|>",
             TRANSCRIBE: "<|transcribe|>", NO_SPEECH: "<|nospeech|>", NO_TIMESTAMPS: "<|notimestamps|>"}
    for t, c in zip(LANG_TOKENS, LANG_CODES):
        names[t] = "<|%s|>" % c
    with open(path, "w") as f:
        for i in range(N_VOCAB):
            if i < len(WHISPER_TEXT):
                s = WHISPER_TEXT[i]
            else:
                s = names.get(i, "<|t%d|>" % i)
            f.write("%s %d\n" % (base64.b64encode(s.encode()).decode(), i))


def write_whisper(out, multilingual):
    os.makedirs(out, exist_ok=True)
    whisper_encoder(os.path.join(out, "encoder.int8.onnx"), whisper_meta(multilingual))
    whisper_decoder(os.path.join(out, "decoder.int8.onnx"))
    whisper_tokens(os.path.join(out, "tokens.txt"))


# --- Whisper card builds ---------------------------------------------------------------------------
# The decoder's scores for the next token: table[last id] + script[tokens so far, capped], and at
# the first step also langbias[the second prompt id], so a fixed or detected language picks the
# first word. The self-attention cache holds the ids fed so far, which is how the decoder with
# past knows its position.

G_VOCAB = 64
G_EOS, G_SOT, G_EN, G_DE, G_FR, G_TRANSCRIBE, G_TRANSLATE, G_NO_TS = 50, 51, 52, 53, 54, 55, 56, 57
G_TEXTS = {0: "Hello", 1: "\u0120world", 2: "\u0120from", 3: "\u0120the", 4: "\u0120table", 5: ".", 6: "Hallo",
           7: "Bonjour", 8: "\u0120la", 9: "\u0120lo", 10: "\u00c3", 11: "!", 12: "\u010a\u00c2\u0142",
           13: "SECRET", 14: "\u20acuro", 15: "\u0120abcdefghij", 16: "\u0120klmnopqrst"}
G_SCRIPT_ROWS = 256
NEG = -np.inf


def gpu_json(out, name, value):
    import json
    with open(os.path.join(out, name), "w") as f:
        json.dump(value, f, indent=1)


def gpu_settings(out, vocab_size=G_VOCAB, langs=None):
    gpu_json(out, "config.json", {"model_type": "whisper", "num_mel_bins": 80, "vocab_size": vocab_size,
                                  "d_model": 4})
    langs = langs or {"<|en|>": G_EN, "<|de|>": G_DE, "<|fr|>": G_FR}
    gpu_json(out, "generation_config.json", {
        "decoder_start_token_id": G_SOT, "eos_token_id": G_EOS, "no_timestamps_token_id": G_NO_TS,
        "pad_token_id": G_EOS, "max_length": 448,
        "suppress_tokens": [13, 40], "begin_suppress_tokens": [11, G_EOS],
        "lang_to_id": langs, "task_to_id": {"transcribe": G_TRANSCRIBE, "translate": G_TRANSLATE}})
    vocab = {text: i for i, text in G_TEXTS.items()}
    specials = {G_EOS: "<|endoftext|>", G_SOT: "<|startoftranscript|>", G_EN: "<|en|>", G_DE: "<|de|>",
                G_FR: "<|fr|>", G_TRANSCRIBE: "<|transcribe|>", G_TRANSLATE: "<|translate|>",
                G_NO_TS: "<|notimestamps|>"}
    for i in range(G_EOS, G_VOCAB):
        vocab[specials.get(i, "<|%.2f|>" % ((i - 58) * 0.02))] = i
    gpu_json(out, "tokenizer.json", {"version": "1.0", "added_tokens": [],
                                     "model": {"type": "BPE", "vocab": vocab, "merges": []}})


def gpu_logits_out(nodes, src, elem):
    if elem == TensorProto.FLOAT:
        nodes.append(helper.make_node("Identity", [src], ["logits"]))
    else:
        nodes.append(helper.make_node("Cast", [src], ["logits"], to=elem))


def gpu_encoder(path):
    nodes = [helper.make_node("ReduceMean", ["input_features"], ["last_hidden_state"], axes=[1], keepdims=1)]
    g = helper.make_graph(nodes, "encoder", [vi("input_features", TensorProto.FLOAT, [1, "bins", 3000])],
                          [vi("last_hidden_state", TensorProto.FLOAT, [1, 1, 3000])])
    save(g, path, {})


def gpu_decoder(path, table, script, langbias, elem):
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["count"], axis=0),
        helper.make_node("Sub", ["count", "one"], ["last"]),
        helper.make_node("Gather", ["input_ids", "last"], ["last_id"], axis=1),
        helper.make_node("Min", ["last", "one"], ["lang_pos"]),
        helper.make_node("Gather", ["input_ids", "lang_pos"], ["lang_id"], axis=1),
        helper.make_node("Gather", ["table", "last_id"], ["a"], axis=0),
        helper.make_node("Gather", ["langbias", "lang_id"], ["b"], axis=0),
        helper.make_node("Min", ["count", "cap"], ["pos"]),
        helper.make_node("Gather", ["script", "pos"], ["c"], axis=0),
        helper.make_node("Add", ["a", "b"], ["ab"]),
        helper.make_node("Add", ["ab", "c"], ["abc"]),
        helper.make_node("Reshape", ["abc", "logit_shape"], ["scores"]),
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["ids_f", "cache_shape"], ["present.0.decoder.key"]),
        helper.make_node("Identity", ["encoder_hidden_states"], ["present.0.encoder.key"]),
    ]
    gpu_logits_out(nodes, "scores", elem)
    g = helper.make_graph(
        nodes, "decoder",
        [vi("input_ids", TensorProto.INT64, [1, "T"]), vi("encoder_hidden_states", TensorProto.FLOAT, [1, 1, "A"])],
        [vi("logits", elem, [1, 1, G_VOCAB]), vi("present.0.decoder.key", TensorProto.FLOAT, [1, 1, "T", 1]),
         vi("present.0.encoder.key", TensorProto.FLOAT, [1, 1, "A"])],
        [const("table", table), const("script", script), const("langbias", langbias),
         const("one", np.array(1, dtype=np.int64)), const("cap", np.array(G_SCRIPT_ROWS - 1, dtype=np.int64)),
         const("logit_shape", np.array([1, 1, G_VOCAB], dtype=np.int64)),
         const("cache_shape", np.array([1, 1, -1, 1], dtype=np.int64))])
    save(g, path, {})


def gpu_decoder_with_past(path, table, script, elem, extra_input=None):
    nodes = [
        helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["pshape"]),
        helper.make_node("Gather", ["pshape", "two"], ["past"], axis=0),
        helper.make_node("Add", ["past", "one"], ["count"]),
        helper.make_node("Min", ["count", "cap"], ["pos"]),
        helper.make_node("Reshape", ["input_ids", "flat"], ["id"]),
        helper.make_node("Gather", ["table", "id"], ["a"], axis=0),
        helper.make_node("Gather", ["script", "pos"], ["c"], axis=0),
        helper.make_node("Add", ["a", "c"], ["ac"]),
        helper.make_node("Reshape", ["ac", "logit_shape"], ["scores"]),
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["ids_f", "one_shape"], ["new_key"]),
        helper.make_node("Concat", ["past_key_values.0.decoder.key", "new_key"], ["present.0.decoder.key"], axis=2),
    ]
    gpu_logits_out(nodes, "scores", elem)
    inputs = [vi("input_ids", TensorProto.INT64, [1, 1]),
              vi("past_key_values.0.decoder.key", TensorProto.FLOAT, [1, 1, "P", 1]),
              vi("past_key_values.0.encoder.key", TensorProto.FLOAT, [1, 1, "A"])]
    if extra_input:
        inputs.append(vi(extra_input, TensorProto.FLOAT, [1, 1, "A"]))
    g = helper.make_graph(
        nodes, "decoder_with_past", inputs,
        [vi("logits", elem, [1, 1, G_VOCAB]), vi("present.0.decoder.key", TensorProto.FLOAT, [1, 1, "P1", 1])],
        [const("table", table), const("script", script), const("one", np.array(1, dtype=np.int64)),
         const("two", np.array(2, dtype=np.int64)), const("cap", np.array(G_SCRIPT_ROWS - 1, dtype=np.int64)),
         const("flat", np.array([1], dtype=np.int64)),
         const("logit_shape", np.array([1, 1, G_VOCAB], dtype=np.int64)),
         const("one_shape", np.array([1, 1, 1, 1], dtype=np.int64))])
    save(g, path, {})


def gpu_table_model():
    """Scores by the last id: "Hello world from the table.!" with the traps of the choice rules."""
    table = np.full([G_VOCAB, G_VOCAB], NEG, dtype=np.float32)
    table[:, 58:] = 100.0                       # timestamps score highest everywhere
    table[G_NO_TS, 11] = 50.0                   # "!" may not come first
    table[G_NO_TS, 0] = 10.0                    # Hello
    table[G_NO_TS, 6] = table[G_NO_TS, 7] = 0.0     # Hallo / Bonjour, when the language lifts them
    for first in (0, 6, 7):                     # Hello / Hallo / Bonjour
        table[first, 1] = 10.0                  # world
        table[first, 13] = 90.0                 # SECRET is suppressed
    table[1, 2] = 10.0                          # from
    table[2, 3] = table[2, 4] = 30.0            # the / table tie: the lower id
    table[3, 0] = np.nan                        # a NaN is never chosen
    table[3, 4] = 25.0                          # table
    table[4, 14] = 10.0                         # a token without bytes
    table[14, 5] = 10.0                         # .
    table[5, 11] = 20.0                         # "!" after the first token
    table[11, 12] = 10.0                        # newline and no-break space, trimmed
    # row 12: every candidate at -inf, so the end token follows
    table[G_SOT, G_EN] = table[G_SOT, G_FR] = 7.0   # detection: a tie, the larger id (fr) wins
    table[G_SOT, G_DE] = 3.0
    script = np.zeros([G_SCRIPT_ROWS, G_VOCAB], dtype=np.float32)
    langbias = np.zeros([G_VOCAB, G_VOCAB], dtype=np.float32)
    langbias[G_DE, 6] = 20.0
    langbias[G_FR, 7] = 20.0
    return table, script, langbias


def gpu_script_model(words):
    """Scores by position: the tokens in `words`, then the end token (or `words` repeated forever
    when it ends with None)."""
    table = np.zeros([G_VOCAB, G_VOCAB], dtype=np.float32)
    table[:, 58:] = 100.0
    script = np.full([G_SCRIPT_ROWS, G_VOCAB], NEG, dtype=np.float32)
    script[:, G_EOS] = 10.0
    script[1, G_EN] = 10.0
    forever = words[-1] is None
    words = [w for w in words if w is not None]
    for i in range(4, G_SCRIPT_ROWS):
        k = i - 4
        if k < len(words) or forever:
            script[i, :] = NEG
            script[i, words[k % len(words)]] = 10.0
    return table, script, np.zeros([G_VOCAB, G_VOCAB], dtype=np.float32)


def write_gpu_variant(out, model, elem=TensorProto.FLOAT, extra_input=None, **settings):
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    table, script, langbias = model
    gpu_settings(out, **settings)
    gpu_encoder(os.path.join(out, "onnx", "encoder_model_fp16.onnx"))
    gpu_decoder(os.path.join(out, "onnx", "decoder_model_fp16.onnx"), table, script, langbias, elem)
    gpu_decoder_with_past(os.path.join(out, "onnx", "decoder_with_past_model_fp16.onnx"), table, script, elem,
                          extra_input)


def write_whisper_gpu(out):
    write_gpu_variant(os.path.join(out, "table"), gpu_table_model())
    write_gpu_variant(os.path.join(out, "half"), gpu_table_model(), TensorProto.FLOAT16)
    write_gpu_variant(os.path.join(out, "int-scores"), gpu_table_model(), TensorProto.INT32)
    write_gpu_variant(os.path.join(out, "short-scores"), gpu_table_model(), vocab_size=G_VOCAB + 1)
    write_gpu_variant(os.path.join(out, "no-language"), gpu_table_model(),
                      langs={"<|en|>": 70, "<|de|>": 71})
    write_gpu_variant(os.path.join(out, "asks-encoder"), gpu_table_model(), extra_input="encoder_hidden_states")
    write_gpu_variant(os.path.join(out, "repeat9"), gpu_script_model([0] + [8] * 9 + [5]))
    write_gpu_variant(os.path.join(out, "repeat8"), gpu_script_model([0] + [8] * 8 + [5]))
    write_gpu_variant(os.path.join(out, "endless"), gpu_script_model([8, 9, None]))
    write_gpu_variant(os.path.join(out, "broken-text"), gpu_script_model([0, 10, 1]))
    write_gpu_variant(os.path.join(out, "too-long"), gpu_script_model([15, 16] * 6))


# --- speaker embeddings -------------------------------------------------------------------------

SPEAKER_DIM = 16


def speaker_model(path, meta):
    # embedding = [1, tanh(4 * (mean low-bin feature - mean high-bin feature)), 0, ...] over the
    # per-frame centred features: a low tone gives [1, 1, 0...], a high one [1, -1, 0...]
    # (orthogonal), and a window holding both lies between them.
    w = np.zeros([80, SPEAKER_DIM], dtype=np.float32)
    w[:40, 1] = 1.0 / 40
    w[40:, 1] = -1.0 / 40
    scale = np.zeros([SPEAKER_DIM], dtype=np.float32)
    scale[1] = 4.0
    bias = np.zeros([SPEAKER_DIM], dtype=np.float32)
    bias[0] = 1.0
    nodes = [
        helper.make_node("ReduceMean", ["feats"], ["fm"], axes=[2], keepdims=1),          # [N,T,1]
        helper.make_node("Sub", ["feats", "fm"], ["centred"]),
        helper.make_node("ReduceMean", ["centred"], ["mean"], axes=[1], keepdims=0),       # [N,80]
        helper.make_node("MatMul", ["mean", "w"], ["contrast"]),
        helper.make_node("Mul", ["contrast", "scale"], ["scaled"]),
        helper.make_node("Tanh", ["scaled"], ["squashed"]),
        helper.make_node("Add", ["squashed", "bias"], ["embs"]),
    ]
    g = helper.make_graph(nodes, "speaker", [vi("feats", TensorProto.FLOAT, ["N", "T", 80])],
                          [vi("embs", TensorProto.FLOAT, ["N", SPEAKER_DIM])],
                          [const("w", w), const("scale", scale), const("bias", bias)])
    save(g, path, meta)


SPEAKER_META = {"framework": "3d-speaker", "output_dim": SPEAKER_DIM, "sample_rate": 16000,
                "normalize_samples": 1, "language": "English", "feature_normalize_type": "",
                "comment": "qvr test speaker model"}


# --- known-voices speaker model -----------------------------------------------------------------

VOICE_DIM = 192
VOICE_KERNEL = 256  # 16 ms: a pass band of about 125 Hz around each kernel's pitch
VOICE_STRIDE = 32


def voice_model(path, input_name="wav", output_name="emb"):
    # Kernel k: a Hann-windowed sine of 60 + 20 k Hz (60 .. 3880 Hz).
    t = np.arange(VOICE_KERNEL, dtype=np.float64) / 16000.0
    window = np.hanning(VOICE_KERNEL)
    kernels = np.stack([window * np.sin(2 * np.pi * (60.0 + 20.0 * k) * t) for k in range(VOICE_DIM)])
    w = kernels.astype(np.float32).reshape(VOICE_DIM, 1, VOICE_KERNEL)
    nodes = [
        helper.make_node("Unsqueeze", [input_name, "axis1"], ["x"]),                           # [1,1,n]
        helper.make_node("Conv", ["x", "w"], ["bank"], strides=[VOICE_STRIDE]),                  # [1,192,T]
        helper.make_node("Mul", ["bank", "bank"], ["power"]),
        helper.make_node("ReduceMean", ["power"], [output_name], axes=[2], keepdims=0),          # [1,192]
    ]
    g = helper.make_graph(nodes, "voice", [vi(input_name, TensorProto.FLOAT, [1, "n"])],
                          [vi(output_name, TensorProto.FLOAT, [1, VOICE_DIM])],
                          [const("w", w), const("axis1", np.array([1], dtype=np.int64))])
    save(g, path, {})


def write_voice(out):
    os.makedirs(out, exist_ok=True)
    good = os.path.join(out, "qvr-voice-ecapa-1.onnx")
    voice_model(good)
    with open(good, "rb") as f:
        data = f.read()
    with open(os.path.join(out, "truncated.onnx"), "wb") as f:
        f.write(data[: len(data) // 2])
    rng = np.random.RandomState(4321)
    with open(os.path.join(out, "random.onnx"), "wb") as f:
        f.write(rng.randint(0, 256, 4096).astype(np.uint8).tobytes())
    voice_model(os.path.join(out, "other-output.onnx"), output_name="embedding")
    voice_model(os.path.join(out, "other-input.onnx"), input_name="audio")


# --- broken copies ------------------------------------------------------------------------------

def vad_wrong_order(path):
    # Silero-shaped inputs in an order sherpa-onnx refuses (input, sr, state).
    nodes = [helper.make_node("Identity", ["input"], ["output"]),
             helper.make_node("Identity", ["state"], ["stateN"])]
    g = helper.make_graph(nodes, "vad",
                          [vi("input", TensorProto.FLOAT, ["N", "S"]), vi("sr", TensorProto.INT64, []),
                           vi("state", TensorProto.FLOAT, [2, "N", 128])],
                          [vi("output", TensorProto.FLOAT, ["N", "S"]),
                           vi("stateN", TensorProto.FLOAT, [2, "N", 128])])
    save(g, path, {})


def write_broken(out):
    os.makedirs(out, exist_ok=True)
    rng = np.random.RandomState(1234)
    with open(os.path.join(out, "random.onnx"), "wb") as f:
        f.write(rng.randint(0, 256, 4096).astype(np.uint8).tobytes())
    meta = dict(TRANSDUCER_META)
    del meta["vocab_size"]
    transducer_encoder(os.path.join(out, "encoder-no-vocab.onnx"), meta)
    for name, value in (("negative", "-1"), ("letters", "abc")):
        meta = dict(TRANSDUCER_META)
        meta["vocab_size"] = value
        transducer_encoder(os.path.join(out, "encoder-vocab-%s.onnx" % name), meta)
    with open(os.path.join(out, "tokens-blk-first.txt"), "w") as f:
        f.write("<blk> 0\na 1\n")
    open(os.path.join(out, "tokens-empty.txt"), "w").close()
    meta = dict(SPEAKER_META)
    for k in ("framework", "output_dim", "sample_rate"):
        del meta[k]
    speaker_model(os.path.join(out, "speaker-no-meta.onnx"), meta)
    vad_wrong_order(os.path.join(out, "vad-wrong-order.onnx"))


# --- plain models for the runtime's C API ------------------------------------------------------

def write_ort(out):
    os.makedirs(out, exist_ok=True)
    w = np.arange(12, dtype=np.float32).reshape(4, 3)
    b = np.array([0.5, -0.5, 1.0], dtype=np.float32)
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["x", "W"], ["xw"]), helper.make_node("Add", ["xw", "b"], ["y"])],
        "affine", [vi("x", TensorProto.FLOAT, ["N", 4])], [vi("y", TensorProto.FLOAT, ["N", 3])],
        [const("W", w), const("b", b)])
    save(graph, os.path.join(out, "affine.onnx"), {})
    for name, elem in (("float", TensorProto.FLOAT), ("half", TensorProto.FLOAT16), ("int", TensorProto.INT32)):
        nodes = [helper.make_node("Cast", ["x"], ["scores"], to=elem)]
        graph = helper.make_graph(nodes, "scores-" + name, [vi("x", TensorProto.FLOAT, [1, 4, 5])],
                                  [vi("scores", elem, [1, 4, 5])])
        save(graph, os.path.join(out, "scores-%s.onnx" % name), {})
    with open(os.path.join(out, "corrupt.onnx"), "wb") as f:
        f.write(b"\x08\x07\x12\xff\xff\xff\xff\x0fnot a model at all")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen-test-models.py OUTDIR")
    out = sys.argv[1]
    write_transducer(os.path.join(out, "transducer"))
    write_whisper(os.path.join(out, "whisper"), True)
    write_whisper(os.path.join(out, "whisper-en"), False)
    write_whisper_gpu(os.path.join(out, "whisper-gpu"))
    speaker_model(os.path.join(out, "speaker.onnx"), SPEAKER_META)
    write_voice(os.path.join(out, "voice"))
    write_broken(os.path.join(out, "broken"))
    write_ort(os.path.join(out, "ort"))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
