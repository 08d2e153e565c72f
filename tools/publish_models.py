#!/usr/bin/python3
"""Makes a folder of voice-model files ready to be served by the download host.

    tools/publish_models.py MODELS_FOLDER SECRET_KEY
        Lists every file under MODELS_FOLDER/<model>/ with its size and SHA-256 in
        MODELS_FOLDER/models-manifest.json and signs that manifest with the minisign secret key
        (the `minisign` tool asks for its password, when it has one) into
        MODELS_FOLDER/models-manifest.json.sig, as the program reads them. Serve MODELS_FOLDER as
        "{DOWNLOADS_BASE_URL}/models/" with any static HTTPS server.

    tools/publish_models.py --public-key PUBLIC_KEY_FILE
        Prints the public key of that pair as the build setting DOWNLOADS_PUBLIC_KEY takes it.

Each sub-folder of MODELS_FOLDER is one model, named as the program asks for it ("parakeet",
"whisper-turbo", "whisper-small", "silero-vad-v4", "pyannote-segmentation-3",
"wespeaker-resnet34", "embed-small"); its files keep their paths below it, and land at the same
paths in the program's models folder. Files and folders whose names start with "." are left
out, and so is anything directly in MODELS_FOLDER. For example:

    MODELS_FOLDER/parakeet/parakeet-tdt-0.6b-v3-int8/encoder-model.int8.onnx
    MODELS_FOLDER/parakeet/parakeet-tdt-0.6b-v3-int8/decoder_joint-model.int8.onnx
    MODELS_FOLDER/parakeet/parakeet-tdt-0.6b-v3-int8/nemo128.onnx
    MODELS_FOLDER/parakeet/parakeet-tdt-0.6b-v3-int8/vocab.txt
    MODELS_FOLDER/whisper-small/ggml-small-q5_1.bin
    MODELS_FOLDER/silero-vad-v4/silero_vad_v4.onnx
    MODELS_FOLDER/pyannote-segmentation-3/model.onnx
    MODELS_FOLDER/wespeaker-resnet34/model.onnx
    MODELS_FOLDER/embed-small/model.onnx
    MODELS_FOLDER/embed-small/vocab.txt

The transducer is loaded from its own folder inside "parakeet", so a "parakeet" folder with
files outside "parakeet-tdt-0.6b-v3-int8/" is refused: they would download but never load.
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

MANIFEST = "models-manifest.json"
# The folder inside "parakeet" that the program loads the transducer from.
TRANSDUCER_FOLDER = "parakeet-tdt-0.6b-v3-int8"
SIGNATURE = MANIFEST + ".sig"


def fail(message):
    print(f"publish_models: {message}", file=sys.stderr)
    sys.exit(1)


def file_entry(path, relative):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return {"path": relative, "size": os.path.getsize(path), "sha256": digest.hexdigest()}


def model_files(folder):
    files = []
    for root, dirs, names in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(names):
            if name.startswith("."):
                continue
            path = os.path.join(root, name)
            if not os.path.isfile(path):
                continue
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            files.append(file_entry(path, relative))
    return files


def manifest_of(models_folder):
    models = {}
    for name in sorted(os.listdir(models_folder)):
        folder = os.path.join(models_folder, name)
        if name.startswith(".") or not os.path.isdir(folder):
            continue
        files = model_files(folder)
        if name == "parakeet":
            stray = [f["path"] for f in files if not f["path"].startswith(TRANSDUCER_FOLDER + "/")]
            if stray:
                fail(f"{folder} holds {stray[0]} outside {TRANSDUCER_FOLDER}/, where the "
                     "transducer's files must be")
        if files:
            models[name] = {"files": files}
    if not models:
        fail(f"{models_folder} holds no model folder with files")
    return {"models": models}


def sign(manifest_path, secret_key):
    """The base64 of the minisign signature file, its trusted comment carrying the age."""
    with tempfile.TemporaryDirectory() as scratch:
        signature = os.path.join(scratch, "manifest.minisig")
        comment = f"timestamp:{int(time.time())}\tfile:{MANIFEST}\thashed"
        done = subprocess.run(["minisign", "-S", "-s", secret_key, "-m", manifest_path,
                               "-x", signature, "-t", comment])
        if done.returncode != 0:
            fail("minisign could not sign the manifest")
        with open(signature, "rb") as f:
            return base64.b64encode(f.read()).decode("ascii")


def write_atomically(path, data):
    partial = path + ".part"
    with open(partial, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(partial, path)


def publish(models_folder, secret_key):
    if not os.path.isdir(models_folder):
        fail(f"{models_folder} is not a folder")
    if not os.path.isfile(secret_key):
        fail(f"{secret_key} is not a file")
    manifest = manifest_of(models_folder)
    text = (json.dumps(manifest, indent=2) + "\n").encode("utf-8")
    # Signed before it is put in place: a served manifest always has its signature beside it.
    with tempfile.TemporaryDirectory() as scratch:
        staged = os.path.join(scratch, MANIFEST)
        with open(staged, "wb") as f:
            f.write(text)
        signature = sign(staged, secret_key)
    write_atomically(os.path.join(models_folder, SIGNATURE), (signature + "\n").encode("ascii"))
    write_atomically(os.path.join(models_folder, MANIFEST), text)
    count = sum(len(m["files"]) for m in manifest["models"].values())
    print(f"publish_models: {len(manifest['models'])} models, {count} files in "
          f"{os.path.join(models_folder, MANIFEST)}")


def public_key(path):
    with open(path, "rb") as f:
        text = f.read()
    if not text.startswith(b"untrusted comment:"):
        fail(f"{path} is not a minisign public-key file")
    print(base64.b64encode(text).decode("ascii"))


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--public-key":
        public_key(arguments[1])
    elif len(arguments) == 2 and not arguments[0].startswith("-"):
        publish(arguments[0], arguments[1])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv[1:])
