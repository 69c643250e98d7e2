
(function () {
  var response = window.__cdpResponse;
  if (!response) return JSON.stringify({ done: false, reason: 'no_hook' });

  var text = response.text || '';
  if (response.done && text.length > 30) {
    return JSON.stringify({ done: true, reason: 'network_captured', len: text.length });
  }

  var buttons = document.querySelectorAll('button, div[role="button"]');
  for (var i = 0; i < buttons.length; i++) {
    var label = (buttons[i].textContent || '').trim();
    if (label.indexOf('停止') >= 0 || label.indexOf('Stop') >= 0 || label.indexOf('停止生成') >= 0) {
      return JSON.stringify({ done: false, reason: 'stop_btn_visible' });
    }
  }

  if (text.length > 100) {
    var last = window.__cdpLastLen || 0;
    window.__cdpLastLen = text.length;
    if (text.length === last && text.length > 0) {
      window.__cdpStableCount = (window.__cdpStableCount || 0) + 1;
      if (window.__cdpStableCount >= 3) {
        response.done = true;
        return JSON.stringify({ done: true, reason: 'text_stable', len: text.length });
      }
    } else {
      window.__cdpStableCount = 0;
    }
  }

  return JSON.stringify({ done: false, reason: 'waiting', hasText: text.length > 0,
                          len: text.length });
})()
