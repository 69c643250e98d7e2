
(function () {
  var response = window.__cdpResponse;
  if (response && response.text && response.text.length > 30) return response.text;

  var selectors = [
    '[class*="message"] [class*="content"]:not([class*="user"])',
    '[class*="assistant"] [class*="content"]',
    '[class*="bot"] [class*="content"]',
    '.markdown-body',
    '[class*="markdown"]',
    '[class*="prose"]',
    '[class*="agent"] [class*="content"]',
    '[class*="ds-markdown"]',
    '[class*="conversation"] > *:last-child'
  ];
  var best = '';
  for (var i = 0; i < selectors.length; i++) {
    try {
      var found = document.querySelectorAll(selectors[i]);
      for (var j = 0; j < found.length; j++) {
        var box = found[j].getBoundingClientRect();
        if (box.width < 50 && box.height < 30) continue;
        var text = (found[j].textContent || found[j].innerText || '').trim();
        if (text.length > best.length) best = text;
      }
    } catch (e) {}
  }

  if (best.length < 100) {
    var blocks = document.querySelectorAll('div, p, article, section');
    for (var k = blocks.length - 1; k >= 0; k--) {
      var area = blocks[k].getBoundingClientRect();
      if (area.width < 100 || area.height < 50 || area.top < 60) continue;
      var candidate = (blocks[k].textContent || blocks[k].innerText || '').trim();
      if (candidate.length > best.length) best = candidate;
    }
  }

  return best;
})()
