#!/usr/bin/env python3
"""Writes the inference tests' ONNX models into the folder given as argument.

cnn.onnx: a 3-channel 64x64 CNN with fixed weights (3x3 convolution to 4
channels with padding 1, ReLU, global average pooling, flatten, Gemm to 5).
The weights follow weight(i) below, which the tests' C++ reference repeats.
cnn_224.onnx: the same network for 224x224 pictures (the benchmark's).
cnn_dynamic.onnx: the same for 224x224 pictures with an open batch dimension (N, 3, 224, 224).
cnn_fp16_output.onnx: the same, with a second output cast to float16.
two_inputs.onnx: a + b, pooled (two 1x3x64x64 inputs).
flat_input.onnx: a 2-D input (1, 48) through Gemm, which pictures cannot feed.
two_channels.onnx: a 1x2x8x8 input, pooled, which pictures cannot feed either.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

CONV_OUT, GEMM_OUT = 4, 5


def weight(i, scale):
    return (((i * 37) % 17) - 8) / scale


def cnn(name, size, batch=1, fp16_output=False):
    conv_w = [weight(i, 16.0) for i in range(CONV_OUT * 3 * 3 * 3)]
    conv_b = [weight(i + 5, 64.0) for i in range(CONV_OUT)]
    gemm_w = [weight(i + 11, 8.0) for i in range(GEMM_OUT * CONV_OUT)]
    gemm_b = [weight(i + 3, 32.0) for i in range(GEMM_OUT)]
    inits = [
        helper.make_tensor("conv_w", TensorProto.FLOAT, [CONV_OUT, 3, 3, 3], conv_w),
        helper.make_tensor("conv_b", TensorProto.FLOAT, [CONV_OUT], conv_b),
        helper.make_tensor("gemm_w", TensorProto.FLOAT, [GEMM_OUT, CONV_OUT], gemm_w),
        helper.make_tensor("gemm_b", TensorProto.FLOAT, [GEMM_OUT], gemm_b),
    ]
    nodes = [
        helper.make_node("Conv", ["input", "conv_w", "conv_b"], ["conv"], pads=[1, 1, 1, 1], kernel_shape=[3, 3]),
        helper.make_node("Relu", ["conv"], ["relu"]),
        helper.make_node("GlobalAveragePool", ["relu"], ["pool"]),
        helper.make_node("Flatten", ["pool"], ["flat"], axis=1),
        helper.make_node("Gemm", ["flat", "gemm_w", "gemm_b"], ["scores"], transB=1),
    ]
    outputs = [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [batch, GEMM_OUT])]
    if fp16_output:
        nodes.append(helper.make_node("Cast", ["flat"], ["features_half"], to=TensorProto.FLOAT16))
        outputs.append(helper.make_tensor_value_info("features_half", TensorProto.FLOAT16, [batch, CONV_OUT]))
    graph = helper.make_graph(
        nodes, name, [helper.make_tensor_value_info("input", TensorProto.FLOAT, [batch, 3, size, size])], outputs, inits)
    return graph


def pooled(name, inputs, shape):
    nodes = []
    source = inputs[0]
    if len(inputs) == 2:
        nodes.append(helper.make_node("Add", inputs, ["sum"]))
        source = "sum"
    nodes.append(helper.make_node("GlobalAveragePool", [source], ["pool"]))
    nodes.append(helper.make_node("Flatten", ["pool"], ["features"], axis=1))
    graph = helper.make_graph(
        nodes, name, [helper.make_tensor_value_info(n, TensorProto.FLOAT, shape) for n in inputs],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, shape[1]])])
    return graph


def flat_input():
    w = [weight(i, 16.0) for i in range(2 * 48)]
    graph = helper.make_graph(
        [helper.make_node("Gemm", ["input", "w"], ["out"], transB=1)], "flat_input",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 48])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 2])],
        [helper.make_tensor("w", TensorProto.FLOAT, [2, 48], w)])
    return graph


def save(folder, file_name, graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="kavo tests")
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, file_name))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    save(folder, "cnn.onnx", cnn("cnn", 64))
    save(folder, "cnn_224.onnx", cnn("cnn_224", 224))
    save(folder, "cnn_dynamic.onnx", cnn("cnn_dynamic", 224, batch="N"))
    save(folder, "cnn_fp16_output.onnx", cnn("cnn_fp16_output", 64, fp16_output=True))
    save(folder, "two_inputs.onnx", pooled("two_inputs", ["a", "b"], [1, 3, 64, 64]))
    save(folder, "two_channels.onnx", pooled("two_channels", ["input"], [1, 2, 8, 8]))
    save(folder, "flat_input.onnx", flat_input())


if __name__ == "__main__":
    main()
