
(function () {
  var debug = {};
  var height = window.innerHeight;
  var width = window.innerWidth;

  var classText = function (element) {
    var name = element.className;
    if (name && typeof name === 'object' && 'baseVal' in name) name = name.baseVal;
    return String(name || '').toLowerCase();
  };

  var best = null;
  var bestScore = 0;
  var buttons = document.querySelectorAll('button, div[role="button"], span[role="button"]');
  for (var i = 0; i < buttons.length; i++) {
    var button = buttons[i];
    var box = button.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) continue;
    if (box.top < height * 0.3) continue;
    var score = 0;
    var hasIcon = !!button.querySelector('svg');
    if (box.top > height * 0.5) score += 1;
    if (box.right > width * 0.5) score += 1;
    if (box.width < 80 && box.height < 80) score += 1;
    if (hasIcon) score += 2;
    var classes = classText(button);
    if (classes.indexOf('send') >= 0 || classes.indexOf('submit') >= 0) score += 3;
    var label = (button.getAttribute('aria-label') || '').toLowerCase();
    if (label.indexOf('send') >= 0 || label.indexOf('发送') >= 0) score += 3;
    if (button.tagName === 'BUTTON' && (button.textContent || '').trim() === '' && hasIcon) {
      score += 2;
    }
    if (score > bestScore) {
      bestScore = score;
      best = button;
    }
  }
  debug.sendBtnScore = bestScore;
  debug.sendBtnFound = !!best;

  //@include visible_input.js
  var input = findInput();

  if (!input && !best) {
    return JSON.stringify({ error: '找不到输入框和发送按钮', debug: debug });
  }

  if (input) {
    input.focus();
    var key = { key: 'Enter', code: 'Enter', keyCode: 13, which: 13,
                bubbles: true, cancelable: true, composed: true };
    input.dispatchEvent(new KeyboardEvent('keydown', key));
    input.dispatchEvent(new KeyboardEvent('keyup', key));
    debug.enterSent = true;
  }

  if (best) {
    try {
      best.focus();
      ['mousedown', 'mouseup', 'click'].forEach(function (type) {
        best.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
      });
      try { best.click(); } catch (e) {}
      debug.btnClicked = true;
    } catch (e) {
      debug.btnClickErr = e.message;
    }
  }

  return JSON.stringify({ success: true, debug: debug });
})()
