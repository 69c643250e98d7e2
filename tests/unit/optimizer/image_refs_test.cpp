#include "optimizer/image_refs.h"

#include "optimizer/site_reference.h"

#include <gtest/gtest.h>

using app::ImageMap;
using app::ImageRef;
using app::rewrite_image_refs;

namespace {

ImageMap photo_map(bool responsive) {
    ImageMap map;
    ImageRef ref{"img/photo.webp", 1200, std::nullopt};
    if (responsive) {
        ref.half_size = ImageRef::HalfSize{"img/photo-1x.webp", 600};
    }
    map.insert("img/photo.JPG", ref);
    return map;
}

constexpr std::string_view sizes = " sizes=\"(max-width: 1200px) 100vw, 1200px\"";

} // namespace

// Width descriptors and the image's own width as its size: a browser draws the image at its
// natural width on a wide screen, as it drew the original.
TEST(ImageRefs, SrcsetDescribesBothFilesByTheirWidths) {
    EXPECT_EQ(photo_map(true).find("img/photo.JPG")->srcset(),
              "img/photo-1x.webp 600w, img/photo.webp 1200w");
    EXPECT_EQ(photo_map(true).find("img/photo.JPG")->sizes(), "(max-width: 1200px) 100vw, 1200px");
    EXPECT_FALSE(photo_map(false).find("img/photo.JPG")->srcset());
}

TEST(ImageRefs, RewritesMatchingTagsOnTheRootPage) {
    const ImageMap map = photo_map(true);
    struct Case {
        std::string page;
        std::string expected;
    };
    const std::string srcset =
        " srcset=\"img/photo-1x.webp 600w, img/photo.webp 1200w\"" + std::string(sizes);
    const Case cases[] = {
        {"<img class=\"hero\" src=\"IMG/Photo.jpg\" alt=\"Hero\">",
         "<img class=\"hero\" src=\"img/photo.webp\" alt=\"Hero\"" + srcset + ">"},
        {"<img src='img/photo.JPG' srcset=\"x.jpg 2x\">",
         "<img src='img/photo.webp' srcset=\"x.jpg 2x\">"},
        {"<img srcset=\"x.jpg 2x\" src=\"img/photo.JPG\">",
         "<img srcset=\"x.jpg 2x\" src=\"img/photo.webp\"" + srcset + ">"},
        {"<img src=\"img/other.jpg\">", "<img src=\"img/other.jpg\">"},
        {"<img src=\"https://cdn.example/img/photo.JPG\">",
         "<img src=\"https://cdn.example/img/photo.JPG\">"},
        {"<p>img/photo.JPG</p>", "<p>img/photo.JPG</p>"},
        // Added attributes go before a self-closing "/", never after it.
        {"<img src=\"img/photo.JPG\" />", "<img src=\"img/photo.webp\"" + srcset + " />"},
        {"<img src=\"img/photo.JPG\"/>", "<img src=\"img/photo.webp\"" + srcset + "/>"},
        // A "/" glued to an unquoted value is part of that value.
        {"<img src=\"img/photo.JPG\" data-x=a/>",
         "<img src=\"img/photo.webp\" data-x=a/" + srcset + ">"},
    };
    for (const auto& [page, expected] : cases) {
        EXPECT_EQ(rewrite_image_refs(page, map, "index.html"), expected) << page;
    }
    EXPECT_EQ(rewrite_image_refs("<img src=\"img/photo.JPG\">", photo_map(false), "index.html"),
              "<img src=\"img/photo.webp\">");
}

// Pages keep no source image, so a tag's other sources (lazy loaders' data-src and the like)
// must point at WebP files too, not only the one written last.
TEST(ImageRefs, EverySourceOfATagIsRewritten) {
    ImageMap map = photo_map(true);
    map.insert("img/thumb.png", {"img/thumb.webp", 64, std::nullopt});
    EXPECT_EQ(rewrite_image_refs("<img src=\"img/thumb.png\" data-src=\"img/photo.JPG\">", map,
                                 "index.html"),
              "<img src=\"img/thumb.webp\" data-src=\"img/photo.webp\" srcset=\"img/photo-1x.webp "
              "600w, img/photo.webp 1200w\"" +
                  std::string(sizes) + ">");
    EXPECT_EQ(rewrite_image_refs("<img data-src=\"img/photo.JPG\" src=\"img/thumb.png\">", map,
                                 "index.html"),
              "<img data-src=\"img/photo.webp\" src=\"img/thumb.webp\">");
}

TEST(ImageRefs, ResolvesAndWritesReferencesLikeABrowser) {
    using site_reference::reference_to;
    using site_reference::resolve;
    EXPECT_EQ(resolve("blog/post.html", "../img/a%20b.jpg?v=2")->path, "img/a b.jpg");
    EXPECT_EQ(resolve("blog/post.html", "../img/a.jpg?v=2#x")->suffix, "?v=2#x");
    EXPECT_EQ(resolve("blog/post.html", "./pics/./a.jpg")->path, "blog/pics/a.jpg");
    EXPECT_TRUE(resolve("blog/post.html", "/img/a.jpg")->rooted);
    EXPECT_FALSE(resolve("index.html", "../a.jpg"));
    EXPECT_FALSE(resolve("index.html", "//cdn.example/a.jpg"));
    EXPECT_FALSE(resolve("index.html", "mailto:x@example.com"));
    EXPECT_EQ(reference_to("blog/2024/post.html", "img/a b.webp", false), "../../img/a%20b.webp");
    EXPECT_EQ(reference_to("blog/post.html", "blog/a.webp", false), "a.webp");
    EXPECT_EQ(reference_to("index.html", "img/a.webp", true), "/img/a.webp");
    // The page's folder is a name on disk, only the reference is URL text.
    EXPECT_EQ(resolve("blog%41/post.html", "a%5Cb.png")->path, "blog%41/a\\b.png");
    // Written back so that a browser reads the same file: no scheme, no raw backslash.
    EXPECT_EQ(reference_to("index.html", "a:b.webp", false), "./a:b.webp");
    EXPECT_EQ(reference_to("d/p.html", "d/a:b/c.webp", false), "./a:b/c.webp");
    EXPECT_EQ(reference_to("index.html", "x\\y [1].webp", false), "x%5Cy%20%5B1%5D.webp");
}

// --- References from pages in sub-folders ---------------------------------------------------

TEST(ImageRefsFaults, PagesInSubFoldersAndRootedSourcesReachTheWebpFile) {
    const ImageMap map = photo_map(true);
    struct Case {
        std::string page_path;
        std::string tag;
        std::string expected;
    };
    const Case cases[] = {
        {"blog/post.html", "<img src=\"../img/photo.JPG\">",
         "<img src=\"../img/photo.webp\" srcset=\"../img/photo-1x.webp 600w, "
         "../img/photo.webp 1200w\"" +
             std::string(sizes) + ">"},
        {"blog/post.html", "<img src=\"/img/photo.JPG\">",
         "<img src=\"/img/photo.webp\" srcset=\"/img/photo-1x.webp 600w, /img/photo.webp 1200w\"" +
             std::string(sizes) + ">"},
        {"img/gallery.html", "<img src=\"photo.jpg?v=3\">",
         "<img src=\"photo.webp?v=3\" srcset=\"photo-1x.webp 600w, photo.webp 1200w\"" +
             std::string(sizes) + ">"},
        // A page in a sub-folder whose src names the root-relative key means another file.
        {"blog/post.html", "<img src=\"img/photo.JPG\">", "<img src=\"img/photo.JPG\">"},
    };
    for (const auto& [page_path, tag, expected] : cases) {
        EXPECT_EQ(rewrite_image_refs(tag, map, page_path), expected) << page_path << tag;
    }
}

TEST(ImageRefsFaults, ExactKeyWinsOverACaseInsensitiveOne) {
    ImageMap map;
    map.insert("a.JPG", {"a.webp", 10, std::nullopt});
    map.insert("a.jpg", {"a-jpg.webp", 10, std::nullopt});
    EXPECT_EQ(rewrite_image_refs("<img src=\"a.jpg\">", map, "index.html"),
              "<img src=\"a-jpg.webp\">");
    EXPECT_EQ(rewrite_image_refs("<img src=\"A.Jpg\">", map, "index.html"), "<img src=\"a.webp\">");
}
