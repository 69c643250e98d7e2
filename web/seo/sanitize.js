// Safe page building for the SEO/GEO page's modules: an allow-list sanitiser for HTML that
// comes from outside (AI-written articles; the program's own sanitiser keeps the same rules),
// the check for addresses that may be opened, and the wiring of row actions from data
// attributes (values never go into script text).

var HtmlSanitizer = (function () {
  var ALLOWED = {
    P: 1, BR: 1, HR: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, UL: 1, OL: 1, LI: 1,
    STRONG: 1, B: 1, EM: 1, I: 1, BLOCKQUOTE: 1, PRE: 1, CODE: 1,
    TABLE: 1, CAPTION: 1, COLGROUP: 1, COL: 1, THEAD: 1, TBODY: 1, TFOOT: 1, TR: 1, TH: 1, TD: 1,
    A: 1, IMG: 1, SPAN: 1, DIV: 1
  };
  // Dropped together with everything inside them.
  var DROPPED = {
    SCRIPT: 1, STYLE: 1, IFRAME: 1, FRAME: 1, FRAMESET: 1, OBJECT: 1, EMBED: 1, APPLET: 1,
    SVG: 1, MATH: 1, INPUT: 1, BUTTON: 1, SELECT: 1, TEXTAREA: 1, OPTION: 1, OPTGROUP: 1,
    DATALIST: 1, KEYGEN: 1, OUTPUT: 1, META: 1, LINK: 1, BASE: 1, TEMPLATE: 1, NOSCRIPT: 1,
    NOEMBED: 1, NOFRAMES: 1, TITLE: 1, HEAD: 1
  };
  var TEXT_DIRECTIONS = { ltr: 1, rtl: 1, auto: 1 };
  var DATA_IMAGE = /^data:image\/(png|jpeg|gif|webp)[;,]/i;

  // The address when it is an absolute http or https address, else null.
  function webUrl(value) {
    if (typeof value !== 'string' || value === '') return null;
    try {
      var url = new URL(value);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
    } catch (e) {
      return null;
    }
  }

  function imageSource(value) {
    if (typeof value !== 'string') return null;
    var trimmed = value.trim();
    if (DATA_IMAGE.test(trimmed)) return trimmed;
    return webUrl(value);
  }

  var MARKER_CLASSES = { 'deai-marker': 1, 'deai-marker-no': 1, 'deai-marker-noai': 1 };

  // The review markers of the article step: their classes, number and tag, nothing else.
  function keepMarker(node, copy) {
    var classes = (node.getAttribute('class') || '').split(/\s+/).filter(function (name) {
      return MARKER_CLASSES[name] === 1;
    });
    var index = node.getAttribute('data-deai-idx');
    if (classes.indexOf('deai-marker') < 0 || index === null || !/^\d+$/.test(index)) return;
    copy.setAttribute('class', classes.join(' '));
    copy.setAttribute('data-deai-idx', index);
    var tag = node.getAttribute('data-deai-tag');
    if (tag !== null && /^no(-ai)?$/i.test(tag)) copy.setAttribute('data-deai-tag', tag);
  }

  function copyChildren(source, target, doc, options) {
    for (var child = source.firstChild; child; child = child.nextSibling) {
      copyNode(child, target, doc, options);
    }
  }

  function copyNode(node, target, doc, options) {
    if (node.nodeType === 3) { // text
      target.appendChild(doc.createTextNode(node.nodeValue));
      return;
    }
    if (node.nodeType !== 1) return; // comments, processing instructions
    var name = node.nodeName.toUpperCase();
    // Elements of other namespaces (inside svg or math) never pass.
    if (node.namespaceURI !== 'http://www.w3.org/1999/xhtml' || DROPPED[name]) return;
    if (!ALLOWED[name] || (name === 'IMG' && options.images === false)) {
      copyChildren(node, target, doc, options); // unwrapped: its content stays
      return;
    }
    var copy = doc.createElement(name.toLowerCase());
    if (name === 'A') {
      var href = webUrl(node.getAttribute('href'));
      if (href) {
        copy.setAttribute('href', href);
        copy.setAttribute('rel', 'noopener noreferrer');
      }
    } else if (name === 'IMG') {
      var src = imageSource(node.getAttribute('src'));
      if (!src) return; // an image without an allowed source shows nothing
      copy.setAttribute('src', src);
    }
    if (name === 'SPAN' && options.markers) keepMarker(node, copy);
    ['alt', 'title'].forEach(function (attribute) {
      var value = node.getAttribute(attribute);
      if (value !== null) copy.setAttribute(attribute, value);
    });
    // The writing direction, so right-to-left paragraphs read as written.
    var direction = (node.getAttribute('dir') || '').toLowerCase();
    if (TEXT_DIRECTIONS[direction] === 1) copy.setAttribute('dir', direction);
    copyChildren(node, copy, doc, options);
    target.appendChild(copy);
  }

  // A fragment of the page's document holding the allowed part of `html`. The text is parsed
  // in an inert document: nothing in it loads or runs. options.images === false drops images;
  // options.markers keeps the article step's review markers (spans of class deai-marker).
  function cleanFragment(html, options) {
    var parsed = new DOMParser().parseFromString(String(html == null ? '' : html), 'text/html');
    var fragment = document.createDocumentFragment();
    if (parsed.body) copyChildren(parsed.body, fragment, document, options || {});
    return fragment;
  }

  // The allowed part of `html` as HTML text.
  function clean(html, options) {
    var holder = document.createElement('div');
    holder.appendChild(cleanFragment(html, options));
    return holder.innerHTML;
  }

  return { clean: clean, cleanFragment: cleanFragment, webUrl: webUrl };
})();

// Row actions: elements carry data-action (and data-event for other events than click) plus
// their values in data attributes; wire() attaches the module's handler to each of them.
var PageActions = {
  wire: function (root, handlers) {
    if (!root) return;
    var nodes = root.querySelectorAll('[data-action]');
    for (var i = 0; i < nodes.length; i++) {
      (function (node) {
        if (node.__actionWired) return;
        var handler = handlers[node.dataset.action];
        if (typeof handler !== 'function') return;
        node.__actionWired = true;
        node.addEventListener(node.dataset.event || 'click', function (event) {
          handler.call(handlers, node, event);
        });
      })(nodes[i]);
    }
  }
};
