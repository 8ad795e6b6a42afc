#!/usr/bin/env python3
"""Writes the tiny eraser networks the runtime test feeds to the real network runtime.

Usage: make_eraser_models.py OUT_DIR   (needs the onnx module, e.g. Debian's python3-onnx)

Every model takes "image" (uint8 [1, 3, H, W], planar red, green, blue) and "mask"
(uint8 [1, 1, H, W], 0 in the hole) and answers "result", as the eraser's add-on does:
  invert.onnx    result = 255 - image                     [1, 3, H, W]
  mask.onnx      result = the mask in all three planes    [1, 3, H, W]
  wide.onnx      result = image plus its last column      [1, 3, H, W + 1]
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def inputs():
    return [
        helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 3, "H", "W"]),
        helper.make_tensor_value_info("mask", TensorProto.UINT8, [1, 1, "H", "W"]),
    ]


def save(nodes, inits, out_shape, path):
    out = helper.make_tensor_value_info("result", TensorProto.UINT8, out_shape)
    graph = helper.make_graph(nodes, os.path.basename(path), inputs(), [out], initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7  # old enough for any runtime that serves API version 13
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    full = helper.make_tensor("full", TensorProto.FLOAT, [], [255.0])
    save([
        helper.make_node("Cast", ["image"], ["f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["full", "f"], ["d"]),
        helper.make_node("Cast", ["d"], ["result"], to=TensorProto.UINT8),
    ], [full], [1, 3, "H", "W"], os.path.join(out_dir, "invert.onnx"))
    save([
        helper.make_node("Concat", ["mask", "mask", "mask"], ["result"], axis=1),
    ], [], [1, 3, "H", "W"], os.path.join(out_dir, "mask.onnx"))
    starts = helper.make_tensor("starts", TensorProto.INT64, [1], [-1])
    ends = helper.make_tensor("ends", TensorProto.INT64, [1], [2**62])
    axes = helper.make_tensor("axes", TensorProto.INT64, [1], [3])
    save([
        helper.make_node("Slice", ["image", "starts", "ends", "axes"], ["last"]),
        helper.make_node("Concat", ["image", "last"], ["result"], axis=3),
    ], [starts, ends, axes], [1, 3, "H", "W1"], os.path.join(out_dir, "wide.onnx"))


if __name__ == "__main__":
    main()
