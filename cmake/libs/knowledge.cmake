# The knowledge base: "knowledge.db" with its documents, passages, full-text index, vectors and
# passage questions; the text-embedding model's state; meeting indexing, document import and
# the passage search. Imported files are read with poppler (PDF), libzip and libxml2 (Word).
pkg_check_modules(POPPLER_GLIB REQUIRED IMPORTED_TARGET poppler-glib)
if(NOT TARGET PkgConfig::LIBZIP)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
# A PDF's streams are inflated with zlib to bound what they expand to before poppler reads them.
pkg_check_modules(KNOWLEDGE_ZLIB REQUIRED IMPORTED_TARGET zlib)
# Screenshots for the screen answers are encoded with libjpeg-turbo.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
tessaly_library(tessaly_knowledge DIRS src/knowledge
  DEPS tessaly_store tessaly_engine tessaly_cloud tessaly_db tessaly_platform
  tessaly_common PkgConfig::POPPLER_GLIB PkgConfig::LIBZIP PkgConfig::LIBXML2 PkgConfig::LIBJPEG PkgConfig::KNOWLEDGE_ZLIB)
# The tests write their PDFs with cairo's PDF surface and encrypt one with qpdf. Cairo and
# poppler keep fontconfig's caches until the process ends, as the desktop libraries do.
pkg_check_modules(KNOWLEDGE_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
tessaly_test(tessaly_knowledge_tests DIRS tests/knowledge
  DEPS tessaly_knowledge PkgConfig::KNOWLEDGE_ZLIB PkgConfig::LIBZIP PkgConfig::KNOWLEDGE_TEST_CAIRO PkgConfig::LIBJPEG
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
# The designed "embed-small" model (a models folder holding it, and its rows table).
if(TARGET tessaly_knowledge_tests)
  add_dependencies(tessaly_knowledge_tests tessaly_text_embed_models)
  target_compile_definitions(tessaly_knowledge_tests PRIVATE
    TESSALY_TEXT_EMBED_MODELS="${TESSALY_TEXT_EMBED_MODELS}")
endif()
# Embedding passages through the model state beside bare runtime calls on the same batches.
tessaly_bench(tessaly_embedding_bench OWN_MAIN SOURCES bench/embedding_bench.cpp
  DEPS tessaly_knowledge)
if(TARGET tessaly_embedding_bench)
  add_dependencies(tessaly_embedding_bench tessaly_text_embed_bench_models)
  target_compile_definitions(tessaly_embedding_bench PRIVATE
    TESSALY_TEXT_EMBED_BENCH_MODELS="${TESSALY_TEXT_EMBED_BENCH_MODELS}")
endif()
tessaly_bench(tessaly_knowledge_search_bench SOURCES bench/knowledge_search_bench.cpp OWN_MAIN
  DEPS tessaly_knowledge tessaly_test_support)
tessaly_bench(tessaly_extract_bench OWN_MAIN
  SOURCES bench/extract_bench.cpp tests/knowledge/document_files.cpp
  DEPS tessaly_knowledge tessaly_test_support PkgConfig::LIBZIP PkgConfig::KNOWLEDGE_TEST_CAIRO)
# Peak memory of a search with a long query and of a large Word import, beside their sizes.
tessaly_bench(tessaly_import_memory_bench OWN_MAIN
  SOURCES bench/import_memory_bench.cpp tests/knowledge/document_files.cpp
  DEPS tessaly_knowledge tessaly_test_support PkgConfig::LIBZIP PkgConfig::KNOWLEDGE_TEST_CAIRO)
# A live answer's knowledge context over 200 meetings beside the same statements bare in SQLite.
tessaly_bench(tessaly_answer_context_bench SOURCES bench/answer_context_bench.cpp OWN_MAIN
  DEPS tessaly_knowledge tessaly_test_support)
# The screenshot of capture_screen beside a bare MIT-SHM grab and libjpeg-turbo encoding; run
# it under xvfb-run on a 2560x1440 screen.
tessaly_bench(tessaly_screen_capture_bench OWN_MAIN SOURCES bench/screen_capture_bench.cpp
  DEPS tessaly_knowledge tessaly_platform_linux PkgConfig::PLATFORM_X11 PkgConfig::LIBJPEG)
